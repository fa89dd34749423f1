#ifndef KORVAT_SYNTAX_H
#define KORVAT_SYNTAX_H

#include <string_view>

#include "data/data.h"

// Checks the raw line before any other work: an unclosed quote, the empty or
// blank line (no message), a pipe without a word on either side, a run of an
// operator character too long (more than two of < or >, more than one |).
// 0 when the line is accepted; 1 when it is rejected, after the first
// problem's message on descriptor 2, with exit_code set to 2.
int zu_syntax_verif(t_data &data, std::string_view str);

#endif
