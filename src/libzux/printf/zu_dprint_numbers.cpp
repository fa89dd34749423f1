#include "libzux/libzux.h"

// n in decimal; the number of digits.
int zu_dprintul(int fd, unsigned long long n) {
    return zu_dprintul_base(fd, n, "0123456789");
}

// n in lower-case hexadecimal; the number of digits.
int zu_dprintx(int fd, unsigned int n) {
    return zu_dprintul_base(fd, n, "0123456789abcdef");
}

// n in upper-case hexadecimal; the number of digits.
int zu_dprint_upperx(int fd, unsigned int n) {
    return zu_dprintul_base(fd, n, "0123456789ABCDEF");
}
