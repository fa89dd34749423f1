#include <cstdarg>

#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

namespace {
// Adds the literal run that starts at format: its first byte, then every
// byte up to the terminator or to the next place where a conversion (or a
// trailing "%") begins. Returns how many bytes it added.
int zu_dprintseg(t_zu_out *out, const char *format) {
    int len = 1;
    while (format[len] && zu_skipflag(format + len) == 0)
        len++;
    zu_out_put(out, format, (size_t)len);
    return len;
}
} // namespace

// The conversions live in the engine's unit: the list they take their
// values from (by address, so that each value taken is gone for the next
// conversion) is the engine's copy, made by va_copy below, and every use of
// it is seen beside the copy that made it.

int zu_out_dprintflag(t_zu_out *out, const char *format, va_list *list) {
    if (zu_skipflag(format) <= 0)
        return -1;
    int i = 1;
    while (zu_isdigit((unsigned char)format[i]))
        i++;
    return zu_out_dprintarg(out, format[i], list);
}

int zu_out_dprintarg(t_zu_out *out, char c, va_list *list) {
    if (c == '\0')
        return 0;
    if (c == 'c')
        return zu_out_putchar_p(out, (char)va_arg(*list, int));
    if (c == 's')
        return zu_out_putstr_p(out, va_arg(*list, const char *));
    if (c == 'p')
        return zu_out_dprintptr(out, va_arg(*list, void *));
    if (c == 'd' || c == 'i')
        return zu_out_dprintl_base(out, (long long)va_arg(*list, int), "0123456789");
    if (c == 'u')
        return zu_out_dprintul_base(out, va_arg(*list, unsigned int), "0123456789");
    if (c == 'x')
        return zu_out_dprintul_base(out, va_arg(*list, unsigned int), "0123456789abcdef");
    if (c == 'X')
        return zu_out_dprintul_base(out, va_arg(*list, unsigned int), "0123456789ABCDEF");
    if (c == '%')
        return zu_out_putchar_p(out, '%');
    if (c == 'S')
        return zu_out_dprintstrtab(out, va_arg(*list, char **));
    return -1;
}

// The engine behind every formatted-output entry point: writes format to fd,
// each conversion taking its value from list, the whole call's bytes in as
// few writes as a t_zu_out makes. Returns the number of bytes written, or -1
// for a null format and for a format whose last byte is a lone "%" (the
// bytes before it are written).
int zu_vdprintf(int fd, const char *format, va_list list) {
    if (!format)
        return -1;
    t_zu_out out;
    zu_out_init(&out, fd);
    va_list args;
    va_copy(args, list);
    int count = 0;
    while (*format) {
        const int len = zu_skipflag(format);
        if (len == -1)
            break;
        if (len > 0) {
            const int written = zu_out_dprintflag(&out, format, &args);
            if (written == -1)
                break;
            format += len;
            count += written;
        } else {
            const int written = zu_dprintseg(&out, format);
            format += written;
            count += written;
        }
    }
    va_end(args);
    zu_out_flush(&out);
    if (*format)
        return -1;
    return count;
}
