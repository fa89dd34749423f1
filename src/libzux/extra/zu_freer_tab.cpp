#include <cstdlib>

#include "libzux/libzux.h"

// Releases every string of a null-ended array and then the array; null does
// nothing.
void zu_freer_tab(char **tab) {
    size_t i;

    if (!tab)
        return;
    i = 0;
    while (tab[i])
        free(tab[i++]);
    free(tab);
}
