#include "format/format.h"

#include "env/env.h"
#include "utils/utils.h"

// The prepared line: every operator run outside quotes (a character of
// "|<>" repeated) set apart by one blank on each side, except that no blank
// starts the line; every run of blanks outside quotes, inserted ones
// included, reduced to one; one trailing blank removed (whatever the quote
// state); then the variables expanded. Quoted text is never changed. The
// spacing is one scan that appends to the result, the expansion a second.

namespace {

bool is_operator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// One blank outside quotes, unless the result already ends with one (then
// that blank is outside quotes too: a quoted stretch ends with its quote).
void blank(std::string &out) {
    if (!out.empty() && out.back() != ' ')
        out.push_back(' ');
}

} // namespace

std::string zu_spacer(std::string_view str) {
    std::string out;
    const char *p = str.data();
    const size_t n = str.size();
    t_quote_cursor cur = zu_quote_cursor(str);

    out.reserve(n + n / 2 + 1);
    // between the steps the cursor is outside quotes: a quoted stretch is
    // taken whole
    while (!zu_cursor_end(cur)) {
        const size_t i = cur.pos;
        const char c = zu_cursor_byte(cur);
        if (zu_is_quote(c)) {
            // the quoted stretch up to its closing quote, or to the end
            zu_cursor_pass_quoted(cur);
            out.append(p + i, cur.pos - i);
        } else if (c == ' ') {
            if (out.empty() || out.back() != ' ')
                out.push_back(' ');
            zu_cursor_pass_same(cur, ' ');
        } else if (is_operator(c)) {
            blank(out);
            out.append(p + i, zu_cursor_pass_same(cur, c));
            out.push_back(' ');
        } else {
            // a stretch of ordinary characters
            zu_cursor_pass_run(cur, zu_line_bytes);
            out.append(p + i, cur.pos - i);
        }
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::optional<std::string> zu_formater(const t_data &data, std::string_view str) {
    if (zu_str_is_empty(str))
        return std::string(" ");
    std::string spaced = zu_spacer(str);
    // the expansion changes nothing in a line without a $
    if (spaced.find('$') == std::string::npos)
        return spaced;
    return zu_env_filler(data.env, data.exit_code_str.get(), spaced);
}
