#include "libzux/libzux.h"

// Writes s and a line feed to fd, in one write when they fit a t_zu_out; a
// null s writes nothing at all. A failed write is not reported.
void zu_putendl_fd(const char *s, int fd) {
    t_zu_out out;

    if (!s)
        return;
    zu_out_init(&out, fd);
    zu_out_put(&out, s, zu_strlen(s));
    zu_out_putc(&out, '\n');
    zu_out_flush(&out);
}
