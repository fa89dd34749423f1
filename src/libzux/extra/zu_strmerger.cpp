#include <cstdarg>
#include <cstdlib>

#include "libzux/libzux.h"

// New concatenation of the arg_len strings that follow the count (arg_len
// is at least 2; a smaller count gives null). Null when any piece is null
// or an allocation fails; the pieces are left alone.
char *zu_strmerger(int arg_len, ...) {
    if (arg_len < 2)
        return nullptr;
    va_list list;
    va_start(list, arg_len);
    const char *const first = va_arg(list, const char *);
    const char *const second = va_arg(list, const char *);
    char *merged = zu_strjoin(first, second);
    for (int i = 2; merged && i < arg_len; i++) {
        char *const next = zu_strjoin(merged, va_arg(list, const char *));
        free(merged);
        merged = next;
    }
    va_end(list);
    return merged;
}
