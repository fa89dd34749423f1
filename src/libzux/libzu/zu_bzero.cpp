#include "libzux/libzux.h"

// Sets n bytes to 0.
void zu_bzero(void *s, size_t n) {
    zu_memset(s, 0, n);
}
