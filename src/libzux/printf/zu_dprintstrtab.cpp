#include "libzux/libzux.h"

// The "%S" conversion: each string of a null-ended array followed by a line
// feed; returns the sum of the lengths plus one per string. The array must
// not be null (a null one writes nothing).
int zu_dprintstrtab(int fd, char **tab) {
    int count;
    size_t i;

    if (!tab)
        return 0;
    count = 0;
    i = 0;
    while (tab[i]) {
        count += zu_putstr_fd_p(fd, tab[i]);
        count += zu_putchar_fd_p(fd, '\n');
        i++;
    }
    return count;
}
