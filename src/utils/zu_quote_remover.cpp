#include "utils/utils.h"

#include <cstring>

// Removes every pair of matching quotes in place: a quote opens a pair when
// none is pending, the same kind closes it, the other kind in between is an
// ordinary character. An opening quote without a partner stays, with all
// that follows it. One pass compacts the text towards the start; an opening
// quote still unpaired at the end is put back in its place (no quote of its
// kind follows it, so nothing after it was removed).
std::string &zu_quote_remover(std::string &str) {
    char *p = str.data();
    const size_t n = str.size();
    size_t w;
    size_t r;
    size_t open_w;
    char pending;

    // the text before the first quote stays as it is
    const char *single = static_cast<const char *>(memchr(p, '\'', n));
    const size_t before = single ? static_cast<size_t>(single - p) : n;
    const char *dbl = static_cast<const char *>(memchr(p, '"', before));
    if (!single && !dbl)
        return str;
    w = dbl ? static_cast<size_t>(dbl - p) : before;
    r = w;
    open_w = 0;
    pending = 0;
    while (r < n) {
        // the stretch up to the next quote that opens or closes a pair
        size_t end = r;
        if (pending == 0)
            while (end < n && p[end] != '\'' && p[end] != '"')
                end++;
        else {
            const void *close = memchr(p + r, pending, n - r);
            end = close ? static_cast<size_t>(static_cast<const char *>(close) - p) : n;
        }
        if (w != r)
            memmove(p + w, p + r, end - r);
        w += end - r;
        r = end;
        if (r == n)
            break;
        if (pending == 0) {
            pending = p[r];
            open_w = w;
        } else
            pending = 0;
        r++;
    }
    if (pending != 0) {
        for (size_t k = w; k > open_w; k--)
            p[k] = p[k - 1];
        p[open_w] = pending;
        w++;
    }
    str.resize(w);
    return str;
}
