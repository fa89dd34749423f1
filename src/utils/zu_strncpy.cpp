/*
 * Copies exactly n bytes, zero bytes included, and adds no terminator.
 */
#include "utils/utils.h"

size_t zu_strncpy(char *dst, const char *src, size_t n) {
    for (size_t i = 0; i < n; i++)
        dst[i] = src[i];
    return n;
}
