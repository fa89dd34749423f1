#include "utils/utils.h"

// Removes every pair of matching quotes in place: a quote opens a pair when
// none is pending, the same kind closes it, the other kind in between is an
// ordinary character. An opening quote without a partner stays, with all
// that follows it. One pass compacts the text towards the start; an opening
// quote still unpaired at the end is put back in its place (no quote of its
// kind follows it, so nothing after it was removed).
std::string &zu_quote_remover(std::string &str) {
    size_t w;
    size_t open_w;
    char pending;

    w = 0;
    open_w = 0;
    pending = 0;
    for (size_t r = 0; r < str.size(); r++) {
        if (pending == 0 && (str[r] == '\'' || str[r] == '"')) {
            pending = str[r];
            open_w = w;
        } else if (pending != 0 && str[r] == pending)
            pending = 0;
        else
            str[w++] = str[r];
    }
    if (pending != 0) {
        for (size_t k = w; k > open_w; k--)
            str[k] = str[k - 1];
        str[open_w] = pending;
        w++;
    }
    str.resize(w);
    return str;
}
