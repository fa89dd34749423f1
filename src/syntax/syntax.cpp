#include "syntax/syntax.h"

#include <cstring>

#include "libzux/libzux.h"
#include "utils/utils.h"

// The raw line is checked before any other work, in one scan that carries
// the quote state of the position it stands on and notes the first problem
// of each check; the problems are then reported in the checks' order.

namespace {

bool is_operator(char c) {
    return c == '|' || c == '<' || c == '>';
}

// What the scan of a line found.
struct s_findings {
    int end_state;  // the quote state after the whole line: a quote left open
    bool blank;     // the empty line or one of blanks (spaces) only
    bool lone_pipe; // a pipe without a word before it (since the start of the
                    // line or the previous pipe) or without one after it
    char long_run;  // the operator of the first run outside quotes longer
                    // than allowed (two for < and >, one for |), else 0
};

// Outside quotes, anything that is neither a blank nor a pipe counts as a
// word for the pipe check: an opening quote, a redirection character, a tab.
// Quoted stretches are passed over whole: nothing inside them matters.
s_findings scan(std::string_view str) {
    s_findings f{0, true, false, 0};
    const char *p = str.data();
    const size_t n = str.size();
    bool word = false;
    char run = 0;
    size_t run_len = 0;
    size_t i = 0;

    while (i < n) {
        const char c = p[i];
        if (f.end_state != 0) {
            const void *close = memchr(p + i, f.end_state == 1 ? '\'' : '"', n - i);
            if (!close)
                break;
            i = static_cast<size_t>(static_cast<const char *>(close) - p) + 1;
            f.end_state = 0;
            continue;
        }
        if (!zu_is_line_special(c)) {
            // a run of ordinary bytes: a word, and the end of any operator run
            f.blank = false;
            word = true;
            run = 0;
            while (i < n && !zu_is_line_special(p[i]))
                i++;
            continue;
        }
        i++;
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
            run = 0;
            f.end_state = zu_quote_step(0, c);
            continue;
        }
        run_len = c == run ? run_len + 1 : 1;
        run = c;
        if (!f.long_run && run_len > (c == '|' ? 1u : 2u))
            f.long_run = c;
    }
    if (!word)
        f.lone_pipe = true;
    return f;
}

} // namespace

int zu_syntax_verif(t_data &data, std::string_view str) {
    const s_findings f = scan(str);

    if (f.end_state != 0)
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
