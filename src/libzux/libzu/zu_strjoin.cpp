#include <cstdlib>

#include "libzux/libzux.h"

// New string made of s1 followed by s2; null when either is null or on
// allocation failure. The inputs are left alone.
char *zu_strjoin(const char *s1, const char *s2) {
    if (!s1 || !s2)
        return nullptr;
    const size_t len1 = zu_strlen(s1);
    const size_t len2 = zu_strlen(s2);
    char *joined = (char *)malloc(len1 + len2 + 1);
    if (!joined)
        return nullptr;
    for (size_t i = 0; i < len1; i++)
        joined[i] = s1[i];
    for (size_t i = 0; i < len2; i++)
        joined[len1 + i] = s2[i];
    joined[len1 + len2] = '\0';
    return joined;
}
