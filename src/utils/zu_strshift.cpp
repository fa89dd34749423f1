#include "utils/utils.h"

// A negative shift drops that many leading characters (never more than the
// string holds); a shift of 0 or more leaves the string unchanged.
void zu_strshift(std::string &str, int shift) {
    size_t drop;

    if (shift >= 0)
        return;
    drop = static_cast<size_t>(-static_cast<long long>(shift));
    if (drop > str.size())
        drop = str.size();
    str.erase(0, drop);
}
