#ifndef KORVAT_SYNTAX_H
#define KORVAT_SYNTAX_H

#include <string_view>

#include "data/data.h"
#include "utils/lexer.h"

// Checks the raw line before any other work: an unclosed quote, the empty or
// blank line (no message), a pipe without a word on either side, a run of an
// operator byte longer than the longest operator it makes (more than two of
// < or >, more than one |). 0 when the line is accepted; 1 when it is
// rejected, after the first problem's message on descriptor 2, with
// exit_code set to 2. The check on its own: the driver makes it in its walk
// over the tokens that also counts them for the plan (zu_line_plan).
int zu_syntax_verif(t_data &data, std::string_view str);

// The same check in two steps, for a walk over the line's tokens (LEX_RAW)
// that does more with them: zu_syntax_see takes each token in order, and
// zu_syntax_report then judges, given the quote state at the end of the line.
struct s_syntax_scan {
    bool any;       // a token: the line is neither empty nor blank
    bool word;      // a token other than a pipe since the start or the last pipe
    bool lone_pipe; // a pipe without a word before it
    char long_run;  // the byte of the first run too long to be an operator, or 0
};
using t_syntax_scan = s_syntax_scan;
int zu_syntax_report(t_data &data, const t_syntax_scan &scan, e_quote end_state);
// Outside quotes, every token that is not a pipe counts as a word for the
// pipe check: a quoted stretch, a redirection, a tab.
inline void zu_syntax_see(t_syntax_scan &scan, std::string_view text, const t_token &tok) {
    scan.any = true;
    if (tok.kind == TOKEN_WORD) {
        scan.word = true;
        return;
    }
    const char c = text[tok.begin];
    const size_t len = tok.end - tok.begin;
    if (c == k_pipe) {
        // the second pipe of a run has no word before it
        if (!scan.word || len > 1)
            scan.lone_pipe = true;
        scan.word = false;
    } else {
        scan.word = true;
    }
    if (!scan.long_run && len > zu_operator_longest(c))
        scan.long_run = c;
}

#endif
