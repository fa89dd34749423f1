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
