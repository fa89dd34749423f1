#include <cstdlib>

#include "libzux/libzux.h"

// Releases the first len strings of tab and then tab itself; always null,
// so that a failing builder can return its result directly.
char **zu_cancel(char **tab, size_t len) {
    if (!tab)
        return nullptr;
    for (size_t i = 0; i < len; i++)
        free(tab[i]);
    free(tab);
    return nullptr;
}
