#include "utils/quote.h"

// The quote state of position n: the state reached after passing the bytes
// before it, from the start of the text. A closing quote is therefore still
// inside, and n at or past the end gives the state at the end. Quoted
// stretches and the bytes between quotes are passed whole.
e_quote zu_is_in_quote(std::string_view str, size_t n) {
    t_quote_cursor cur = zu_quote_cursor(str.substr(0, n < str.size() ? n : str.size()));

    while (!zu_cursor_end(cur)) {
        if (cur.state != QUOTE_NONE) {
            zu_cursor_pass_quoted(cur);
            continue;
        }
        zu_cursor_pass_to(cur, cur.text.size());
        if (!zu_cursor_end(cur))
            zu_cursor_next(cur);
    }
    return cur.state;
}
