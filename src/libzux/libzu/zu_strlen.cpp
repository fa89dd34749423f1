#include "libzux/libzux.h"

// Number of bytes before the terminator; a null string has length 0.
size_t zu_strlen(const char *s) {
    size_t len;

    if (!s)
        return 0;
    len = 0;
    while (s[len])
        len++;
    return len;
}
