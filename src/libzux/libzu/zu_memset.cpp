#include "libzux/libzux.h"

// Sets n bytes of s to c taken as a byte; returns s.
void *zu_memset(void *s, int c, size_t n) {
    unsigned char *p = (unsigned char *)s;
    size_t i;

    i = 0;
    while (i < n)
        p[i++] = (unsigned char)c;
    return s;
}
