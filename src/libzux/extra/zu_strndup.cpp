#include <cstdint>

#include "libzux/libzux.h"

// New copy of the first n bytes of src, or of all of src when it is shorter,
// in a zero-filled block of n + 1 bytes. An empty src gives null, not an
// empty copy; so does an allocation failure. src must not be null.
char *zu_strndup(const char *src, size_t n) {
    char *copy;
    size_t i;

    if (!*src || n == SIZE_MAX)
        return nullptr;
    copy = (char *)zu_calloc(n + 1, 1);
    if (!copy)
        return nullptr;
    i = 0;
    while (i < n && src[i]) {
        copy[i] = src[i];
        i++;
    }
    return copy;
}
