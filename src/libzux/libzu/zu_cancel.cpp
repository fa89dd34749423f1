#include <cstdlib>

#include "libzux/libzux.h"

// Releases the first len strings of tab and then tab itself; always null,
// so that a failing builder can return its result directly.
char **zu_cancel(char **tab, size_t len) {
    size_t i;

    if (!tab)
        return nullptr;
    i = 0;
    while (i < len)
        free(tab[i++]);
    free(tab);
    return nullptr;
}
