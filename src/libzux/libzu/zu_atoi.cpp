#include "libzux/libzux.h"

// Skips leading white space, takes one optional sign and reads decimal
// digits up to the first other byte; no digits give 0. The value wraps
// around modulo 2^32 on overflow: callers validate the text first.
int zu_atoi(const char *nptr) {
    while (zu_isspace((unsigned char)*nptr))
        nptr++;
    const bool negative = (*nptr == '-');
    if (*nptr == '-' || *nptr == '+')
        nptr++;
    unsigned int value = 0;
    while (zu_isdigit((unsigned char)*nptr)) {
        value = value * 10u + (unsigned int)(*nptr - '0');
        nptr++;
    }
    if (negative)
        value = 0u - value;
    return (int)value;
}
