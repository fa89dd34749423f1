#include "libzux/libzux.h"

// 1 for ASCII digits and ASCII letters, else 0; no locale, so bytes above
// 127 are never letters.
int zu_isalnum(int c) {
    return zu_isdigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
