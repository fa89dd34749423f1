#include "libzux/libzux.h"

// Index of the first byte of str equal to c; -1 when c does not occur, when
// str is null and when c is the zero byte (the terminator is never found).
ssize_t zu_strchri(const char *str, char c) {
    ssize_t i;

    if (!str || !c)
        return -1;
    i = 0;
    while (str[i]) {
        if (str[i] == c)
            return i;
        i++;
    }
    return -1;
}
