#include "libzux/libzux.h"

// New copy of the text after the first line feed of str; null when str is
// null, holds no line feed, or nothing follows it, and on allocation
// failure.
char *zu_getextra(char *str) {
    const ssize_t newline = zu_strchri(str, '\n');
    if (newline < 0)
        return nullptr;
    const char *const rest = str + newline + 1;
    return zu_strndup(rest, zu_strlen(rest));
}
