#include "libzux/libzux.h"

// First position where little lies entirely within the first len bytes of
// big (the search also stops at big's terminator); big for an empty little;
// null when it does not occur there.
char *zu_strnstr(const char *big, const char *little, size_t len) {
    if (!*little)
        return (char *)big;
    for (size_t i = 0; i < len && big[i]; i++) {
        size_t j = 0;
        while (i + j < len && big[i + j] && big[i + j] == little[j])
            j++;
        if (!little[j])
            return (char *)big + i;
        if (i + j >= len || !big[i + j])
            return nullptr;
    }
    return nullptr;
}
