#include "libzux/libzux.h"

// 0 for equal strings; otherwise s1[i] - s2[i] at the first differing index,
// both bytes taken as signed chars: bytes 128 to 255 order before ASCII.
int zu_strcmp(const char *s1, const char *s2) {
    size_t i = 0;
    while (s1[i] && s1[i] == s2[i])
        i++;
    return (signed char)s1[i] - (signed char)s2[i];
}
