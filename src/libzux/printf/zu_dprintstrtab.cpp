/*
 * Walks a string array up to its null entry, which must exist because no length is passed.
 */
#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

int zu_out_dprintstrtab(t_zu_out *out, char **tab) {
    if (!tab)
        return 0;
    int count = 0;
    for (size_t i = 0; tab[i]; i++) {
        count += zu_out_putstr_p(out, tab[i]);
        count += zu_out_putchar_p(out, '\n');
    }
    return count;
}
