#include "libzux/libzux.h"
#include "utils/utils.h"

int zu_atoi_check(const char *nptr) {
    size_t i = 0;
    while (zu_isspace((unsigned char)nptr[i]))
        ++i;
    if (nptr[i] == '+' || nptr[i] == '-')
        ++i;
    long long value = 0;
    while (zu_isdigit((unsigned char)nptr[i])) {
        value = value * 10 + (nptr[i] - '0');
        if (value > 2147483647LL)
            return 2;
        ++i;
    }
    if (nptr[i] != '\0')
        return 1;
    if (i == 0 || nptr[i - 1] == '+' || nptr[i - 1] == '-')
        return 1;
    return 0;
}
