#include "utils/utils.h"

// 1 when str holds nothing but blanks (spaces) or nothing at all, else 0.
int zu_str_is_empty(std::string_view str) {
    size_t i;

    i = 0;
    while (i < str.size() && str[i] == ' ')
        i++;
    return i == str.size();
}
