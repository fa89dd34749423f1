#include "libzux/libzux.h"

// 1 for the ASCII digits 0 to 9, else 0.
int zu_isdigit(int c) {
    return c >= '0' && c <= '9';
}
