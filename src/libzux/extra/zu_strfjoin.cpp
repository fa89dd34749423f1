#include <cstdlib>

#include "libzux/libzux.h"

// New string made of s1 followed by s2, a null input counting as empty.
// On success both inputs are released; on allocation failure the result is
// null and both inputs stay with the caller.
char *zu_strfjoin(char *s1, char *s2) {
    const size_t len1 = zu_strlen(s1);
    const size_t len2 = zu_strlen(s2);
    char *joined = (char *)zu_calloc(len1 + len2 + 1, 1);
    if (!joined)
        return nullptr;
    for (size_t i = 0; i < len1; i++)
        joined[i] = s1[i];
    free(s1);
    for (size_t i = 0; i < len2; i++)
        joined[len1 + i] = s2[i];
    free(s2);
    return joined;
}
