#include "format/format.h"

#include "env/env.h"
#include "utils/utils.h"

// The prepared line: every operator run outside quotes set apart by one
// blank on each side, other runs of blanks outside quotes reduced to one, no
// trailing blank, then the variables expanded. Quoted text is never changed.
// Each pass reads its input once, carries the quote state of the position it
// stands on (inserted blanks change no quote state) and appends to a new
// string.

namespace {

bool is_operator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// A blank after each operator run outside quotes, even where one follows.
// Walking from position 1, a position whose predecessor in the output is an
// operator character ends a run there: the rest of the run is copied and a
// blank follows. Positions inside quotes are passed over first; when an
// unclosed quote runs to the end, its last character is still tested as a
// predecessor.
std::string zu_spacer_after(std::string_view str) {
    std::string out;
    size_t i;
    int state;
    char op;

    out.reserve(str.size() + str.size() / 2 + 1);
    out.push_back(str[0]);
    state = zu_quote_step(0, str[0]);
    i = 1;
    while (i < str.size()) {
        while (i < str.size() && state != 0) {
            state = zu_quote_step(state, str[i]);
            out.push_back(str[i++]);
        }
        if (is_operator(out.back())) {
            op = out.back();
            while (i < str.size() && str[i] == op)
                out.push_back(str[i++]);
            out.push_back(' ');
            continue;
        }
        if (i < str.size()) {
            state = zu_quote_step(state, str[i]);
            out.push_back(str[i++]);
        }
    }
    return out;
}

// A blank before each operator run outside quotes that neither starts the
// line nor follows a blank.
std::string zu_spacer_before(std::string_view str) {
    std::string out;
    int state;

    out.reserve(str.size() + str.size() / 2 + 1);
    out.push_back(str[0]);
    state = zu_quote_step(0, str[0]);
    for (size_t i = 1; i < str.size(); i++) {
        if (state == 0 && is_operator(str[i]) && str[i - 1] != str[i] && str[i - 1] != ' ')
            out.push_back(' ');
        state = zu_quote_step(state, str[i]);
        out.push_back(str[i]);
    }
    return out;
}

// Every run of blanks outside quotes becomes one blank, in place; blanks
// inside quotes stay as they are.
void zu_space_simplifier(std::string &str) {
    size_t r;
    size_t w;
    int state;

    state = 0;
    r = 0;
    w = 0;
    while (r < str.size()) {
        if (state == 0 && str[r] == ' ') {
            str[w++] = ' ';
            while (r < str.size() && str[r] == ' ')
                r++;
            continue;
        }
        state = zu_quote_step(state, str[r]);
        str[w++] = str[r++];
    }
    str.resize(w);
}

} // namespace

// The empty line or one of blanks only gives one blank, without expansion.
// std::nullopt when the expansion fails.
std::optional<std::string> zu_formater(const t_data &data, std::string_view str) {
    std::string out;

    if (zu_str_is_empty(str))
        return std::string(" ");
    out = zu_spacer_before(zu_spacer_after(str));
    zu_space_simplifier(out);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return zu_env_filler(data, out);
}
