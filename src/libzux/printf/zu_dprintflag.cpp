/*
 * Turns one conversion into bytes: the first routine finds the conversion character past the
 * digits, the second draws the matching argument from the caller's list, which moves that list on
 * for the next conversion.
 */
#include <cstdarg>

#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

int zu_out_dprintflag(t_zu_out *out, const char *format, va_list *list) {
    if (zu_skipflag(format) <= 0)
        return -1;
    int i = 1;
    // The digits have no effect on the output: "%05d" stops at i = 3 and prints as "%d".
    while (zu_isdigit((unsigned char)format[i]))
        i++;
    return zu_out_dprintarg(out, format[i], list);
}

int zu_out_dprintarg(t_zu_out *out, char c, va_list *list) {
    if (c == '\0')
        return 0;
    // A char passed through "..." arrives promoted to int, so va_arg must ask for int.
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
