#include <cstdlib>

#include "libzux/libzux.h"

// New zero-filled block of nmemb * size bytes; null when the product
// overflows or the allocation fails. A zero product goes to malloc as is.
void *zu_calloc(size_t nmemb, size_t size) {
    const size_t total = nmemb * size;
    if (nmemb != 0 && total / nmemb != size)
        return nullptr;
    void *block = malloc(total);
    if (!block)
        return nullptr;
    zu_bzero(block, total);
    return block;
}
