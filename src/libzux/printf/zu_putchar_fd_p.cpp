#include <unistd.h>

#include "libzux/libzux.h"

// Writes the byte c to fd with one write; 1 whatever write reports.
int zu_putchar_fd_p(int fd, char c) {
    [[maybe_unused]] ssize_t written = write(fd, &c, 1);

    return 1;
}

// Writes s, or "(null)" for a null pointer, one byte per write; returns the
// number of bytes.
int zu_putstr_fd_p(int fd, const char *s) {
    int count;

    if (!s)
        s = "(null)";
    count = 0;
    while (s[count])
        count += zu_putchar_fd_p(fd, s[count]);
    return count;
}
