#include "libzux/libzux.h"

// 1 for space, tab, line feed, vertical tab, form feed and carriage return,
// else 0.
int zu_isspace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
