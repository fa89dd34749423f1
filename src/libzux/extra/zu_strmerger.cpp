#include <cstdarg>
#include <cstdlib>

#include "libzux/libzux.h"

// New concatenation of the arg_len strings that follow the count (arg_len
// is at least 2; a smaller count gives null). Null when any piece is null
// or an allocation fails; the pieces are left alone.
char *zu_strmerger(int arg_len, ...) {
    va_list list;
    char *merged;
    char *next;
    const char *first;
    const char *second;

    if (arg_len < 2)
        return nullptr;
    va_start(list, arg_len);
    first = va_arg(list, const char *);
    second = va_arg(list, const char *);
    merged = zu_strjoin(first, second);
    arg_len -= 2;
    while (merged && arg_len-- > 0) {
        next = zu_strjoin(merged, va_arg(list, const char *));
        free(merged);
        merged = next;
    }
    va_end(list);
    return merged;
}
