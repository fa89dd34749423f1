#include "libzux/libzux.h"

namespace {
void zu_out_write(t_zu_out *out, const char *s, size_t len) {
    if (len > 0 && zu_write_all(out->fd, s, len) != 0)
        out->failed = 1;
}
} // namespace

// Starts the output of one call to fd; the buffer itself is not cleared.
void zu_out_init(t_zu_out *out, int fd) {
    out->fd = fd;
    out->failed = 0;
    out->len = 0;
}

// Adds len bytes of s. What does not fit behind the waiting bytes makes them
// go out first; a piece too long for the buffer is then written from s.
void zu_out_put(t_zu_out *out, const char *s, size_t len) {
    if (len > ZU_OUT_SIZE - out->len) {
        zu_out_write(out, out->buf, out->len);
        out->len = 0;
        if (len >= ZU_OUT_SIZE) {
            zu_out_write(out, s, len);
            return;
        }
    }
    for (size_t i = 0; i < len; i++)
        out->buf[out->len + i] = s[i];
    out->len += len;
}

void zu_out_putc(t_zu_out *out, char c) {
    if (out->len == ZU_OUT_SIZE) {
        zu_out_write(out, out->buf, out->len);
        out->len = 0;
    }
    out->buf[out->len++] = c;
}

int zu_out_flush(t_zu_out *out) {
    zu_out_write(out, out->buf, out->len);
    out->len = 0;
    return out->failed ? -1 : 0;
}
