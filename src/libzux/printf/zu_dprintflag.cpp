#include <cstdarg>

#include "libzux/libzux.h"

// Writes the conversion that begins at format: the "%" and its digits are
// skipped and the conversion character goes to zu_dprintarg. Returns its
// count, or -1 when no conversion begins at format.
int zu_dprintflag(int fd, const char *format, va_list *list) {
    int i;

    if (zu_skipflag(format) <= 0)
        return -1;
    i = 1;
    while (zu_isdigit((unsigned char)format[i]))
        i++;
    return zu_dprintarg(fd, format[i], list);
}

// Takes the value for the conversion character c from list and writes it;
// returns the count. The terminator takes no value, writes nothing and
// gives 0; a byte that is not a conversion character gives -1.
int zu_dprintarg(int fd, char c, va_list *list) {
    if (c == '\0')
        return 0;
    if (c == 'c')
        return zu_putchar_fd_p(fd, (char)va_arg(*list, int));
    if (c == 's')
        return zu_putstr_fd_p(fd, va_arg(*list, const char *));
    if (c == 'p')
        return zu_dprintptr(fd, va_arg(*list, void *));
    if (c == 'd' || c == 'i')
        return zu_dprintl_base(fd, (long long)va_arg(*list, int), "0123456789");
    if (c == 'u')
        return zu_dprintul(fd, va_arg(*list, unsigned int));
    if (c == 'x')
        return zu_dprintx(fd, va_arg(*list, unsigned int));
    if (c == 'X')
        return zu_dprint_upperx(fd, va_arg(*list, unsigned int));
    if (c == '%')
        return zu_putchar_fd_p(fd, '%');
    if (c == 'S')
        return zu_dprintstrtab(fd, va_arg(*list, char **));
    return -1;
}
