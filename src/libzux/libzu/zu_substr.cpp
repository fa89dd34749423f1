#include <cstdlib>

#include "libzux/libzux.h"

// New string of at most len bytes of s from index start; empty when start
// is at or past the end of s; null when s is null or on allocation failure.
char *zu_substr(const char *s, unsigned int start, size_t len) {
    size_t slen;
    size_t i;
    char *sub;

    if (!s)
        return nullptr;
    slen = zu_strlen(s);
    if (start >= slen)
        len = 0;
    else if (len > slen - start)
        len = slen - start;
    sub = (char *)malloc(len + 1);
    if (!sub)
        return nullptr;
    i = 0;
    while (i < len) {
        sub[i] = s[start + i];
        i++;
    }
    sub[len] = '\0';
    return sub;
}
