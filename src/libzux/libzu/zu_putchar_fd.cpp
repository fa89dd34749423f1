#include <unistd.h>

#include "libzux/libzux.h"

// Writes the one byte c to fd; the result of write is ignored.
void zu_putchar_fd(char c, int fd) {
    [[maybe_unused]] ssize_t written = write(fd, &c, 1);
}
