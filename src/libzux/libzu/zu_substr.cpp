#include <cstdlib>

#include "libzux/libzux.h"

// New string of at most len bytes of s from index start; empty when start
// is at or past the end of s; null when s is null or on allocation failure.
char *zu_substr(const char *s, unsigned int start, size_t len) {
    if (!s)
        return nullptr;
    const size_t slen = zu_strlen(s);
    if (start >= slen)
        len = 0;
    else if (len > slen - start)
        len = slen - start;
    char *sub = (char *)malloc(len + 1);
    if (!sub)
        return nullptr;
    for (size_t i = 0; i < len; i++)
        sub[i] = s[start + i];
    sub[len] = '\0';
    return sub;
}
