/*
 * Gives the index of the first c, or -1; a zero byte is not searched for.
 */
#include "utils/utils.h"

ssize_t zu_strnchr(std::string_view str, char c) {
    if (c == '\0')
        return -1;
    for (size_t i = 0; i < str.size(); i++)
        if (str[i] == c)
            return static_cast<ssize_t>(i);
    return -1;
}
