#include "libzux/libzux.h"

// Number of bytes before the terminator; a null string has length 0.
size_t zu_strlen(const char *s) {
    if (!s)
        return 0;
    size_t len = 0;
    while (s[len])
        len++;
    return len;
}
