#include <cstdlib>

#include "libzux/libzux.h"

// Releases every string of a null-ended array and then the array; null does
// nothing.
void zu_freer_tab(char **tab) {
    if (!tab)
        return;
    for (size_t i = 0; tab[i]; i++)
        free(tab[i]);
    free(tab);
}
