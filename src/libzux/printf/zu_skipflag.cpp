#include "libzux/libzux.h"

// 1 for a conversion character (one of "cspdiuxX%S") and for the zero byte,
// else 0.
int zu_isarg(char c) {
    return c == '\0' || zu_is_in("cspdiuxX%S", c);
}

// Length of the conversion that begins at format: 0 when there is none (the
// byte is not "%", or "%" and its digits are followed by a byte that is not
// a conversion character); -1 for a "%" that is the last byte; 1 plus the
// digits when the digits run up to the terminator; otherwise 2 plus the
// digits.
int zu_skipflag(const char *format) {
    if (*format != '%')
        return 0;
    if (!format[1])
        return -1;
    int i = 1;
    while (zu_isdigit((unsigned char)format[i]))
        i++;
    if (!format[i])
        return i;
    if (zu_isarg(format[i]))
        return i + 1;
    return 0;
}
