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

// The "%S" conversion: each string of a null-ended array followed by a line
// feed; returns the sum of the lengths plus one per string. The array must
// not be null (a null one writes nothing).
int zu_dprintstrtab(int fd, char **tab) {
    t_zu_out out;
    zu_out_init(&out, fd);
    const int count = zu_out_dprintstrtab(&out, tab);
    zu_out_flush(&out);
    return count;
}
