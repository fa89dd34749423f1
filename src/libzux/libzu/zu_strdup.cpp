#include <cstdlib>

#include "libzux/libzux.h"

// New copy of s (which must not be null); null on allocation failure.
char *zu_strdup(const char *s) {
    const size_t len = zu_strlen(s);
    char *copy = (char *)malloc(len + 1);
    if (!copy)
        return nullptr;
    for (size_t i = 0; i <= len; i++)
        copy[i] = s[i];
    return copy;
}
