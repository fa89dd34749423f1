#include "libzux/libzux.h"

// First byte of s equal to c taken as a char, or null when there is none;
// for c == 0 the terminator itself.
char *zu_strchr(const char *s, int c) {
    const char ch = (char)c;

    while (*s && *s != ch)
        s++;
    if (*s == ch)
        return (char *)s;
    return nullptr;
}
