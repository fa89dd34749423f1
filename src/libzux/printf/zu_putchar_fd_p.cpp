/*
 * Adds one byte or a whole string to the output; a null string is replaced first, so it counts as
 * 6.
 */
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
