#include <cstdarg>
#include <cstdlib>

#include "libzux/libzux.h"

// Applies zu_freer_tab to each of the len string arrays that follow the
// count; each may be null.
void zu_freer_tab_ultimate(int len, ...) {
    va_list list;

    va_start(list, len);
    for (int i = 0; i < len; i++)
        zu_freer_tab(va_arg(list, char **));
    va_end(list);
}

// Releases each of the len pointers that follow the count.
void zu_freer_ultimate(int len, ...) {
    va_list list;

    va_start(list, len);
    for (int i = 0; i < len; i++)
        free(va_arg(list, void *));
    va_end(list);
}
