/*
 * Sorts a string into one of three verdicts in a single forward walk.
 */
#include "libzux/libzux.h"
#include "utils/utils.h"

e_numeric zu_atoi_check(const char *nptr) {
    size_t i = 0;
    while (zu_isspace((unsigned char)nptr[i]))
        ++i;
    if (nptr[i] == '+' || nptr[i] == '-')
        ++i;
    long long value = 0;
    while (zu_isdigit((unsigned char)nptr[i])) {
        value = value * 10 + (nptr[i] - '0');
        // Tested after each digit, so value cannot overflow, and "2147483648x" gives out_of_range
        // before the x is seen.
        if (value > 2147483647LL)
            return e_numeric::out_of_range;
        ++i;
    }
    if (nptr[i] != '\0')
        return e_numeric::not_numeric;
    // A sign as the last byte means no digit followed it.
    if (i == 0 || nptr[i - 1] == '+' || nptr[i - 1] == '-')
        return e_numeric::not_numeric;
    return e_numeric::numeric;
}
