#include "syntax/syntax.h"

#include "libzux/libzux.h"
#include "utils/utils.h"

// The raw line is checked before any other work. Each check is one scan that
// carries the quote state of the position it stands on; it reports 1 when it
// finds its problem (after writing its message, if it has one), else 0.

namespace {

// A position of the line with the quote state of that position.
struct s_cursor {
    std::string_view str;
    size_t i;
    int state;
};

bool at_end(const s_cursor &cur) {
    return cur.i >= cur.str.size();
}

void advance(s_cursor &cur) {
    cur.state = zu_quote_step(cur.state, cur.str[cur.i]);
    cur.i++;
}

// Moves past every position inside quotes (a closing quote included).
void skip_quoted(s_cursor &cur) {
    while (!at_end(cur) && cur.state != 0)
        advance(cur);
}

bool is_operator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// A quote still open after the whole line has been read.
int zu_quote_verif(std::string_view str) {
    int state;

    state = 0;
    for (char c : str)
        state = zu_quote_step(state, c);
    if (state == 0)
        return 0;
    zu_eprintf("korvat: Quote is not closed\n");
    return 1;
}

// The empty line or one of blanks only; rejected without a message.
int zu_empty_verif(std::string_view str) {
    return zu_str_is_empty(str);
}

int pipe_message() {
    zu_eprintf("korvat: Pipe must be followed and ");
    zu_eprintf("preced by a command or redirection\n");
    return 1;
}

// A pipe outside quotes needs a word since the start of the line or since the
// previous pipe, and a word after it. Anything outside quotes that is neither
// a blank skipped here nor a pipe counts as a word: an opening quote, a
// redirection character, a tab.
int zu_pipe_is_alone(std::string_view str) {
    s_cursor cur;
    int check;

    cur = {str, 0, 0};
    check = 0;
    while (!at_end(cur)) {
        while (!at_end(cur) && str[cur.i] == ' ')
            advance(cur);
        skip_quoted(cur);
        if (at_end(cur))
            break;
        if (str[cur.i] != '|')
            check = 1;
        else if (check == 1)
            check = 0;
        else
            return pipe_message();
        advance(cur);
    }
    if (check == 0)
        return pipe_message();
    return 0;
}

// A run of one operator character outside quotes longer than allowed: two
// for < and >, one for |. The message names the character once.
int zu_special_char_dub(std::string_view str) {
    s_cursor cur;
    size_t y;
    char op[2];

    cur = {str, 0, 0};
    while (!at_end(cur)) {
        skip_quoted(cur);
        if (at_end(cur))
            return 0;
        if (!is_operator(str[cur.i])) {
            advance(cur);
            continue;
        }
        y = 0;
        while (cur.i + y < str.size() && str[cur.i + y] == str[cur.i])
            y++;
        if (y > (str[cur.i] == '|' ? 1u : 2u)) {
            op[0] = str[cur.i];
            op[1] = '\0';
            zu_eprintf("korvat: too many %s in a row\n", op);
            return 1;
        }
        cur.i += y;
    }
    return 0;
}

} // namespace

// 0 when the line is accepted; 1 when it is rejected, with exit code 2. The
// checks run in order and the first problem found ends the check.
int zu_syntax_verif(t_data &data, std::string_view str) {
    if (zu_quote_verif(str) || zu_empty_verif(str) || zu_pipe_is_alone(str) ||
        zu_special_char_dub(str)) {
        data.exit_code = 2;
        return 1;
    }
    return 0;
}
