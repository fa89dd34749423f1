#include "libzux/libzux.h"

// Compares at most n bytes; the difference of the first differing bytes,
// both taken as unsigned chars; 0 when they agree (always for n == 0).
int zu_strncmp(const char *s1, const char *s2, size_t n) {
    const unsigned char *a = (const unsigned char *)s1;
    const unsigned char *b = (const unsigned char *)s2;
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i] || !a[i])
            return a[i] - b[i];
    }
    return 0;
}
