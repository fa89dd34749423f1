#include "libzux/libzux.h"

// Writes the bytes of s to fd, one write per byte; a null s writes nothing.
void zu_putstr_fd(const char *s, int fd) {
    if (!s)
        return;
    while (*s)
        zu_putchar_fd(*s++, fd);
}
