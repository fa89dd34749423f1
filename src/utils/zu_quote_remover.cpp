#include "utils/utils.h"

#include <cstring>

// Removes every pair of matching quotes in place: the quote cursor tells
// which quotes open and close a pair (the other kind in between is an
// ordinary byte). An opening quote without a partner stays, with all that
// follows it. One pass compacts the text towards the start, a stretch at a
// time; nothing moves before the first quote.
namespace {

// A run between quoted stretches ends at the next quote.
constexpr s_byte_set k_quotes = zu_byte_set("");

} // namespace

std::string &zu_quote_remover(std::string &str) {
    char *p = str.data();
    t_quote_cursor cur = zu_quote_cursor(str);
    size_t w = 0;

    auto keep = [&](size_t from, size_t to) {
        if (w != from && to != from)
            memmove(p + w, p + from, to - from);
        w += to - from;
    };
    zu_cursor_pass_to(cur, str.size());
    if (zu_cursor_end(cur))
        return str;
    w = cur.pos;
    while (!zu_cursor_end(cur)) {
        // at a quote that opens
        const size_t open = cur.pos;
        zu_cursor_next(cur);
        const size_t inside = cur.pos;
        zu_cursor_pass_quoted(cur);
        if (cur.state != QUOTE_NONE) {
            keep(open, cur.pos);
            break;
        }
        keep(inside, cur.pos - 1);
        const size_t plain = cur.pos;
        zu_cursor_pass_run(cur, k_quotes);
        keep(plain, cur.pos);
    }
    str.resize(w);
    return str;
}
