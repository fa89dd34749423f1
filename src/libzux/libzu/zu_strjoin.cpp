#include <cstdlib>

#include "libzux/libzux.h"

// New string made of s1 followed by s2; null when either is null or on
// allocation failure. The inputs are left alone.
char *zu_strjoin(const char *s1, const char *s2) {
    size_t len1;
    size_t len2;
    size_t i;
    char *joined;

    if (!s1 || !s2)
        return nullptr;
    len1 = zu_strlen(s1);
    len2 = zu_strlen(s2);
    joined = (char *)malloc(len1 + len2 + 1);
    if (!joined)
        return nullptr;
    i = 0;
    while (i < len1) {
        joined[i] = s1[i];
        i++;
    }
    i = 0;
    while (i < len2) {
        joined[len1 + i] = s2[i];
        i++;
    }
    joined[len1 + len2] = '\0';
    return joined;
}
