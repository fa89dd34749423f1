#include "libzux/libzux.h"

// Sets n bytes of s to c taken as a byte; returns s.
void *zu_memset(void *s, int c, size_t n) {
    unsigned char *const p = (unsigned char *)s;
    for (size_t i = 0; i < n; i++)
        p[i] = (unsigned char)c;
    return s;
}
