#include <cstdlib>

#include "libzux/libzux.h"

namespace {
// Number of non-empty pieces of s between occurrences of c.
size_t zu_seglen(const char *s, char c) {
    size_t count = 0;
    while (*s) {
        while (*s && *s == c)
            s++;
        if (!*s)
            break;
        count++;
        while (*s && *s != c)
            s++;
    }
    return count;
}

// Fills tab with copies of the count pieces of s; on a failed copy releases
// everything made so far, tab included, and returns null.
char **zu_segsplitter(char **tab, const char *s, char c, size_t count) {
    size_t end = 0;
    for (size_t i = 0; i < count; i++) {
        while (s[end] && s[end] == c)
            end++;
        const size_t start = end;
        while (s[end] && s[end] != c)
            end++;
        tab[i] = zu_substr(s, (unsigned int)start, end - start);
        if (!tab[i])
            return zu_cancel(tab, i);
    }
    return tab;
}
} // namespace

// New array of the non-empty pieces of s between occurrences of c, ended by
// a null entry: runs of c and leading or trailing c give no empty pieces.
// Null when s is null or on any allocation failure.
char **zu_split(const char *s, char c) {
    if (!s)
        return nullptr;
    const size_t count = zu_seglen(s, c);
    char **tab = (char **)malloc((count + 1) * sizeof(char *));
    if (!tab)
        return nullptr;
    tab[count] = nullptr;
    return zu_segsplitter(tab, s, c, count);
}
