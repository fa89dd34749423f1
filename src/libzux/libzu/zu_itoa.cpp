#include <cstdlib>

#include "libzux/libzux.h"

namespace {
// Number of decimal digits of a magnitude (1 for 0).
size_t zu_nb_digit(unsigned int n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        digits++;
    }
    return digits;
}
} // namespace

// New decimal text of n, "-" first for a negative value; the most negative
// int is written in full. Null on allocation failure.
char *zu_itoa(int n) {
    unsigned int magnitude = (n < 0) ? 0u - (unsigned int)n : (unsigned int)n;
    size_t len = zu_nb_digit(magnitude) + (n < 0);
    char *str = (char *)malloc(len + 1);
    if (!str)
        return nullptr;
    str[len] = '\0';
    if (n < 0)
        str[0] = '-';
    do {
        str[--len] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    return str;
}
