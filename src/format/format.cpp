#include "format/format.h"

#include <cstring>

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
    size_t i = 0;

    out.reserve(n + n / 2 + 1);
    while (i < n) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            // the quoted stretch up to its closing quote, or to the end
            const void *close = memchr(p + i + 1, c, n - i - 1);
            const size_t end =
                close ? static_cast<size_t>(static_cast<const char *>(close) - p) + 1 : n;
            out.append(p + i, end - i);
            i = end;
        } else if (c == ' ') {
            if (out.empty() || out.back() != ' ')
                out.push_back(' ');
            i++;
        } else if (is_operator(c)) {
            blank(out);
            size_t end = i + 1;
            while (end < n && p[end] == c)
                end++;
            out.append(p + i, end - i);
            out.push_back(' ');
            i = end;
        } else {
            // a stretch of ordinary characters
            size_t end = i + 1;
            while (end < n && !zu_is_line_special(p[end]))
                end++;
            out.append(p + i, end - i);
            i = end;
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
