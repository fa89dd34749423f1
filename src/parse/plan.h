#ifndef KORVAT_PLAN_H
#define KORVAT_PLAN_H

// The plan of a line: what its commands are, made from the lexer's tokens
// without any input or output. Each piece between pipes has its
// redirections in the order of the line and its words; carrying the plan
// out (parse/parse.cpp) reads the here-documents and opens the files, left
// to right, and looks the programs up.
//
// The rules, for a prepared line (LEX_LINE): a piece is every stretch
// between pipes that is not empty (a stretch of blanks is a piece without
// words). In a piece, every token that is a redirection operator takes the
// next token as its target, whatever that is (another operator too); the
// target's bytes are its file, or the here-document's delimiter. The words
// are what the cut of the redirections leaves (zu_remove_redirection): a
// token from its first redirection byte on goes, and when that byte's run
// ends the token, the next token goes with it. Every word loses its quotes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redirection/redirection.h"
#include "utils/lexer.h"

struct s_piece {
    std::vector<t_redirection> redirections;
    std::vector<std::string> words;
};
using t_piece = s_piece;

struct s_plan {
    std::vector<t_piece> pieces;
};
using t_plan = s_plan;

// How many tokens each stretch between pipes holds, counted on a walk over
// the tokens (zu_plan_count, token by token, then zu_plan_counted), so that
// the plan's vectors are made at their size. The first stretches are kept
// in place. Without a count (guess set), each piece starts with room for
// that many words and grows.
struct s_plan_sizes {
    static constexpr size_t k_few = 8;
    size_t few[k_few];
    std::vector<size_t> more;
    size_t stretch; // the stretch being counted, from 0
    size_t tokens;  // its tokens so far
    size_t guess;   // not counted: the room each piece starts with
};
using t_plan_sizes = s_plan_sizes;
void zu_plan_count_stretch(t_plan_sizes &sizes);
inline void zu_plan_count(t_plan_sizes &sizes, std::string_view text, const t_token &tok) {
    if (tok.kind == TOKEN_WORD || text[tok.begin] != k_pipe) {
        sizes.tokens++;
        return;
    }
    // a run of pipes (LEX_RAW) ends a stretch at each
    for (size_t k = tok.begin; k < tok.end; k++)
        zu_plan_count_stretch(sizes);
}
inline void zu_plan_counted(t_plan_sizes &sizes) {
    zu_plan_count_stretch(sizes);
}

// The plan of a prepared line.
t_plan zu_plan(std::string_view prepared);
// The plan of a text whose sizes were counted, cut into tokens of `mode`:
// LEX_LINE for a prepared line; LEX_RAW for a line, as typed, that passes
// the syntax check and has no $, whose prepared line is its tokens set apart
// by blanks, so its tokens are those of that prepared line.
t_plan zu_plan_tokens(std::string_view text, e_lex_mode mode, const t_plan_sizes &sizes);

// The here-document delimiters of a line as typed, for a line that is never
// planned (rejected by the syntax check, or its preparation failed): in each
// piece between pipes of its tokens (LEX_RAW), every "<<" that has a token
// after it, whose bytes (a quote it leaves open closed at the end of the
// line, nothing expanded) are the delimiter.
std::vector<std::string> zu_raw_stops(std::string_view raw);

// What is known of a line's here-documents once its stages are over, for
// the drain (zu_heredoc_drain): its plan, whose "<<" entries say which
// bodies were read; without a plan, the delimiters of the line as typed;
// without either (a line that could not be held, or whose delimiters could
// not be worked out), none, and then the rest of the input is taken as a
// body.
struct s_line {
    std::optional<t_plan> plan;
    std::optional<std::vector<std::string>> raw_stops;
};
using t_line = s_line;

#endif
