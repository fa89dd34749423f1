#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

int zu_out_putchar_p(t_zu_out *out, char c) {
    zu_out_putc(out, c);
    return 1;
}

int zu_out_putstr_p(t_zu_out *out, const char *s) {
    if (!s)
        s = "(null)";
    const size_t len = zu_strlen(s);
    zu_out_put(out, s, len);
    return (int)len;
}

// Writes the byte c to fd; 1 whatever write reports.
int zu_putchar_fd_p(int fd, char c) {
    zu_write_all(fd, &c, 1);
    return 1;
}

// Writes s, or "(null)" for a null pointer, in one piece; returns the number
// of bytes, whatever write reports.
int zu_putstr_fd_p(int fd, const char *s) {
    if (!s)
        s = "(null)";
    const size_t len = zu_strlen(s);
    zu_write_all(fd, s, len);
    return (int)len;
}
