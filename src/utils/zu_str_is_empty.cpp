/*
 * Accepts a text of zero or more spaces; a tab fails it.
 */
#include "utils/utils.h"

bool zu_str_is_empty(std::string_view str) {
    size_t i;

    i = 0;
    while (i < str.size() && str[i] == ' ')
        i++;
    return i == str.size();
}
