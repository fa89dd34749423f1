#include "syntax/syntax.h"

#include "libzux/libzux.h"

// The raw line is checked before any other work, in one walk of the lexer
// that notes the first problem of each check; the problems are then
// reported in the checks' order (zu_syntax_see, in the header).

int zu_syntax_report(t_data &data, const t_syntax_scan &scan, e_quote end_state) {
    if (end_state != QUOTE_NONE)
        zu_eprintf("korvat: Quote is not closed\n");
    else if (scan.any) {
        // the last thing on the line is a pipe
        if (scan.lone_pipe || !scan.word) {
            zu_eprintf("korvat: Pipe must be followed and ");
            zu_eprintf("preced by a command or redirection\n");
        } else if (scan.long_run) {
            const char op[2] = {scan.long_run, '\0'};
            zu_eprintf("korvat: too many %s in a row\n", op);
        } else
            return 0;
    }
    zu_set_exit_code(data, 2);
    return 1;
}

int zu_syntax_verif(t_data &data, std::string_view str) {
    t_lexer lx = zu_lexer(str, LEX_RAW);
    t_syntax_scan scan{};
    t_token tok;

    while (zu_lex_next(lx, tok))
        zu_syntax_see(scan, str, tok);
    return zu_syntax_report(data, scan, zu_lex_end_state(lx));
}
