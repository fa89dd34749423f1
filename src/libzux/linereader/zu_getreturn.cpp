#include "libzux/libzux.h"

// New copy of the first line of str, line feed included, or of all of str
// when it holds no line feed; null for a null or empty str and on
// allocation failure.
char *zu_getreturn(char *str) {
    if (!str || !*str)
        return nullptr;
    const ssize_t newline = zu_strchri(str, '\n');
    if (newline < 0)
        return zu_strndup(str, zu_strlen(str));
    return zu_strndup(str, (size_t)newline + 1);
}
