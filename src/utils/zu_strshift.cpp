/*
 * Cuts -shift bytes off the front, at most the whole text.
 */
#include "utils/utils.h"

void zu_strshift(std::string &str, int shift) {
    size_t drop;

    if (shift >= 0)
        return;
    // Widened before the negation, since -INT_MIN does not fit an int.
    drop = static_cast<size_t>(-static_cast<long long>(shift));
    if (drop > str.size())
        drop = str.size();
    str.erase(0, drop);
}
