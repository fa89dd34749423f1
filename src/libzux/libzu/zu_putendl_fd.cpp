#include "libzux/libzux.h"

// Writes s and a line feed to fd; a null s writes nothing at all.
void zu_putendl_fd(const char *s, int fd) {
    if (!s)
        return;
    zu_putstr_fd(s, fd);
    zu_putchar_fd('\n', fd);
}
