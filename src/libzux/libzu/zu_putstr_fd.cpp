#include "libzux/libzux.h"

// Writes the bytes of s to fd in one piece; a null s writes nothing. A
// failed write is not reported.
void zu_putstr_fd(const char *s, int fd) {
    if (!s)
        return;
    zu_write_all(fd, s, zu_strlen(s));
}
