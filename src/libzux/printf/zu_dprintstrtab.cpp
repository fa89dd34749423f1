#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

int zu_out_dprintstrtab(t_zu_out *out, char **tab) {
    int count;
    size_t i;

    if (!tab)
        return 0;
    count = 0;
    i = 0;
    while (tab[i]) {
        count += zu_out_putstr_p(out, tab[i]);
        count += zu_out_putchar_p(out, '\n');
        i++;
    }
    return count;
}

// The "%S" conversion: each string of a null-ended array followed by a line
// feed; returns the sum of the lengths plus one per string. The array must
// not be null (a null one writes nothing).
int zu_dprintstrtab(int fd, char **tab) {
    t_zu_out out;
    int count;

    zu_out_init(&out, fd);
    count = zu_out_dprintstrtab(&out, tab);
    zu_out_flush(&out);
    return count;
}
