#include <cstdarg>

#include "libzux/libzux.h"

// Formatted output to descriptor 1; the count of bytes written, or -1.
// NOLINTNEXTLINE(cert-dcl50-cpp): variadic by its interface, like printf
int zu_printf(const char *format, ...) {
    va_list list;
    va_start(list, format);
    const int count = zu_vdprintf(1, format, list);
    va_end(list);
    return count;
}

// Formatted output to descriptor 2; the count of bytes written, or -1.
// NOLINTNEXTLINE(cert-dcl50-cpp): variadic by its interface, like printf
int zu_eprintf(const char *format, ...) {
    va_list list;
    va_start(list, format);
    const int count = zu_vdprintf(2, format, list);
    va_end(list);
    return count;
}
