#include "libzux/libzux.h"

// 1 when c occurs in str before its terminator, else 0; the zero byte is
// never in a string.
int zu_is_in(const char *str, char c) {
    if (!c)
        return 0;
    while (*str) {
        if (*str == c)
            return 1;
        str++;
    }
    return 0;
}
