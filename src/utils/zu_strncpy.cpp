#include "utils/utils.h"

// Copies exactly n bytes, zero bytes included, writes no terminator of its
// own, and returns n.
size_t zu_strncpy(char *dst, const char *src, size_t n) {
    for (size_t i = 0; i < n; i++)
        dst[i] = src[i];
    return n;
}
