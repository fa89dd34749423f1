#include "syntax/syntax.h"

#include "libzux/libzux.h"
#include "utils/utils.h"

// The raw line is checked before any other work, in one walk of the quote
// cursor that notes the first problem of each check; the problems are then
// reported in the checks' order.

namespace {

bool is_operator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// What the scan of a line found.
struct s_findings {
    e_quote end_state; // the quote state after the whole line: a quote left open
    bool blank;        // the empty line or one of blanks (spaces) only
    bool lone_pipe;    // a pipe without a word before it (since the start of
                       // the line or the previous pipe) or without one after it
    char long_run;     // the operator of the first run outside quotes longer
                       // than allowed (two for < and >, one for |), else 0
};

// Outside quotes, anything that is neither a blank nor a pipe counts as a
// word for the pipe check: an opening quote, a redirection character, a tab.
// Quoted stretches are passed over whole: nothing inside them matters.
s_findings scan(std::string_view str) {
    s_findings f{QUOTE_NONE, true, false, 0};
    t_quote_cursor cur = zu_quote_cursor(str);
    bool word = false;
    char run = 0;
    size_t run_len = 0;

    while (!zu_cursor_end(cur)) {
        if (cur.state != QUOTE_NONE) {
            zu_cursor_pass_quoted(cur);
            continue;
        }
        const char c = zu_cursor_byte(cur);
        if (!zu_is_line_special(c)) {
            // a run of ordinary bytes: a word, and the end of any operator run
            f.blank = false;
            word = true;
            run = 0;
            zu_cursor_pass_run(cur, zu_line_bytes);
            continue;
        }
        zu_cursor_next(cur);
        if (c == ' ') {
            run = 0;
            continue;
        }
        f.blank = false;
        if (c != '|')
            word = true;
        else if (word)
            word = false;
        else
            f.lone_pipe = true;
        if (!is_operator(c)) {
            // a quote, which has opened
            run = 0;
            continue;
        }
        run_len = c == run ? run_len + 1 : 1;
        run = c;
        if (!f.long_run && run_len > (c == '|' ? 1u : 2u))
            f.long_run = c;
    }
    f.end_state = cur.state;
    if (!word)
        f.lone_pipe = true;
    return f;
}

} // namespace

int zu_syntax_verif(t_data &data, std::string_view str) {
    const s_findings f = scan(str);

    if (f.end_state != QUOTE_NONE)
        zu_eprintf("korvat: Quote is not closed\n");
    else if (!f.blank) {
        if (f.lone_pipe) {
            zu_eprintf("korvat: Pipe must be followed and ");
            zu_eprintf("preced by a command or redirection\n");
        } else if (f.long_run) {
            const char op[2] = {f.long_run, '\0'};
            zu_eprintf("korvat: too many %s in a row\n", op);
        } else
            return 0;
    }
    zu_set_exit_code(data, 2);
    return 1;
}
