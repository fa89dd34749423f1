#include <cstdarg>

#include "libzux/libzux.h"

namespace {
// Writes the literal run that starts at format: its first byte, then every
// byte up to the terminator or to the next place where a conversion (or a
// trailing "%") begins. Returns how many bytes it wrote.
int zu_dprintseg(int fd, const char *format) {
    int len;

    zu_putchar_fd_p(fd, format[0]);
    len = 1;
    while (format[len] && zu_skipflag(format + len) == 0) {
        zu_putchar_fd_p(fd, format[len]);
        len++;
    }
    return len;
}
} // namespace

// The engine behind every formatted-output entry point: writes format to fd
// byte by byte, each conversion taking its value from list. Returns the
// number of bytes written, or -1 for a null format and for a format whose
// last byte is a lone "%" (the bytes before it are written).
int zu_vdprintf(int fd, const char *format, va_list list) {
    va_list args;
    int count;
    int len;
    int written;

    if (!format)
        return -1;
    va_copy(args, list);
    count = 0;
    while (*format) {
        len = zu_skipflag(format);
        if (len == -1)
            break;
        if (len > 0) {
            written = zu_dprintflag(fd, format, &args);
            if (written == -1)
                break;
            format += len;
        } else {
            written = zu_dprintseg(fd, format);
            format += written;
        }
        count += written;
    }
    va_end(args);
    if (*format)
        return -1;
    return count;
}
