#include "libzux/libzux.h"

// Index of the first byte of str equal to c; -1 when c does not occur, when
// str is null and when c is the zero byte (the terminator is never found).
ssize_t zu_strchri(const char *str, char c) {
    if (!str || !c)
        return -1;
    for (ssize_t i = 0; str[i]; i++) {
        if (str[i] == c)
            return i;
    }
    return -1;
}
