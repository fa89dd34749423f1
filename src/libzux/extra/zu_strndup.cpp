#include <cstdint>

#include "libzux/libzux.h"

// New copy of the first n bytes of src, or of all of src when it is shorter,
// in a zero-filled block of n + 1 bytes. An empty src gives null, not an
// empty copy; so does an allocation failure. src must not be null.
char *zu_strndup(const char *src, size_t n) {
    if (!*src || n == SIZE_MAX)
        return nullptr;
    char *copy = (char *)zu_calloc(n + 1, 1);
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < n && src[i]; i++)
        copy[i] = src[i];
    return copy;
}
