#include <cstdlib>

#include "libzux/libzux.h"

// New copy of s (which must not be null); null on allocation failure.
char *zu_strdup(const char *s) {
    size_t len;
    size_t i;
    char *copy;

    len = zu_strlen(s);
    copy = (char *)malloc(len + 1);
    if (!copy)
        return nullptr;
    i = 0;
    while (i <= len) {
        copy[i] = s[i];
        i++;
    }
    return copy;
}
