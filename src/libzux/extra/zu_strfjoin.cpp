#include <cstdlib>

#include "libzux/libzux.h"

// New string made of s1 followed by s2, a null input counting as empty.
// On success both inputs are released; on allocation failure the result is
// null and both inputs stay with the caller.
char *zu_strfjoin(char *s1, char *s2) {
    size_t len1;
    size_t len2;
    size_t i;
    char *joined;

    len1 = zu_strlen(s1);
    len2 = zu_strlen(s2);
    joined = (char *)zu_calloc(len1 + len2 + 1, 1);
    if (!joined)
        return nullptr;
    i = 0;
    while (i < len1) {
        joined[i] = s1[i];
        i++;
    }
    free(s1);
    i = 0;
    while (i < len2) {
        joined[len1 + i] = s2[i];
        i++;
    }
    free(s2);
    return joined;
}
