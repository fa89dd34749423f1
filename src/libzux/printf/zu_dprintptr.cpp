#include <cstdint>

#include "libzux/libzux.h"

// The "%p" conversion: "(nil)" for null, else "0x" and the address in
// lower-case hexadecimal without leading zeros; returns the count.
int zu_dprintptr(int fd, void *ptr) {
    int count;

    if (!ptr)
        return zu_putstr_fd_p(fd, "(nil)");
    count = zu_putstr_fd_p(fd, "0x");
    return count + zu_dprintul_base(fd, (uintptr_t)ptr, "0123456789abcdef");
}
