#include "libzux/libzux.h"

// Writes the one byte c to fd; a failed write is not reported.
void zu_putchar_fd(char c, int fd) {
    zu_write_all(fd, &c, 1);
}
