#ifndef KORVAT_LEXER_H
#define KORVAT_LEXER_H

// The words of korvat's lines: the one table of operators, and the lexer
// that cuts a text into tokens in one pass of the quote cursor.
//
// A token is a word or an operator, with its range in the text. Blanks
// (spaces) outside quotes separate tokens and are none. The lexer reads a
// text in one of three modes, after what the text is:
// - LEX_RAW, a line as it was typed (the syntax check, the spacing, the
//   delimiters of a line that is never planned). Outside quotes a word ends
//   at a blank or an operator byte, and each run of one operator byte is a
//   token of its own: an operator of the table, or a run that is none
//   ("<<<", "||").
// - LEX_LINE, a prepared line (operators set apart, variables expanded).
//   Outside quotes a word ends at a blank or a pipe, and each pipe is an
//   operator. A word that is an operator of the table as a whole is that
//   operator; a redirection byte inside any other word (which only an
//   expanded value puts there) stays in the word and is noted, because the
//   cut of the redirections starts there.
// - LEX_PIECE, one piece of a prepared line as the cut of the redirections
//   reads it: as LEX_LINE, but a pipe is an ordinary byte.
// A word's bytes are its text with its quotes removed (zu_unquote).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libzux/libzux.h"
#include "utils/quote.h"

// ---- the operators

// The operators, in the order of k_operator_text. OP_NONE: no operator.
enum e_op { OP_PIPE, OP_IN, OP_HEREDOC, OP_OUT, OP_APPEND, OP_NONE };

// Each operator is a run of one byte, neither a blank nor a quote, that
// stands for itself wherever it is outside quotes. The pipe separates the
// commands of a line; the others are redirections, acted on by
// redirection/redirection.cpp. A new operator is a row here and its action
// there.
inline constexpr std::string_view k_operator_text[OP_NONE] = {"|", "<", "<<", ">", ">>"};

inline constexpr char k_pipe = k_operator_text[OP_PIPE][0];

// What the table gives each byte: the operator of every run length, and the
// longest run that is one (0: not an operator byte).
struct s_operator_bytes {
    static constexpr size_t k_longest = 2;
    unsigned char longest[256];
    e_op of[256][k_longest + 1];
};
constexpr s_operator_bytes zu_make_operator_bytes() {
    s_operator_bytes t{};

    for (auto &row : t.of)
        for (e_op &op : row)
            op = OP_NONE;
    for (int op = 0; op < OP_NONE; op++) {
        const std::string_view text = k_operator_text[op];
        const unsigned char c = static_cast<unsigned char>(text[0]);
        if (text.size() > t.longest[c])
            t.longest[c] = static_cast<unsigned char>(text.size());
        t.of[c][text.size()] = static_cast<e_op>(op);
    }
    return t;
}
inline constexpr s_operator_bytes k_operator_bytes = zu_make_operator_bytes();

// Whether the table is what the lexer relies on: every operator a run of one
// byte that is no blank and no quote, no longer than k_longest, none twice,
// and the pipe a single byte.
constexpr bool zu_operators_sound() {
    for (int op = 0; op < OP_NONE; op++) {
        const std::string_view text = k_operator_text[op];
        if (text.empty() || text.size() > s_operator_bytes::k_longest || text[0] == ' ' ||
            zu_is_quote(text[0]))
            return false;
        for (const char c : text)
            if (c != text[0])
                return false;
        for (int other = 0; other < op; other++)
            if (k_operator_text[other] == text)
                return false;
    }
    return k_operator_text[OP_PIPE].size() == 1;
}
static_assert(zu_operators_sound());
// The line reader (libzux, below this table) looks for the here-document
// operator in a line it could not hold, under a name of its own.
static_assert(k_operator_text[OP_HEREDOC] == ZU_READER_HEREDOC_OP);

// Whether c is the byte of an operator.
constexpr bool zu_is_operator_byte(char c) {
    return k_operator_bytes.longest[static_cast<unsigned char>(c)] != 0;
}
// The longest run of byte c that is an operator (0 when c is none).
constexpr size_t zu_operator_longest(char c) {
    return k_operator_bytes.longest[static_cast<unsigned char>(c)];
}
// The operator that a run of len bytes c is, or OP_NONE.
constexpr e_op zu_operator_of(char c, size_t len) {
    return len <= s_operator_bytes::k_longest
               ? k_operator_bytes.of[static_cast<unsigned char>(c)][len]
               : OP_NONE;
}
// Whether c is the byte of a redirection operator.
constexpr bool zu_is_redirection_byte(char c) {
    return zu_is_operator_byte(c) && c != k_pipe;
}

// The bytes at which the scans of a line stop outside quotes: the blank, the
// operator bytes and both quotes.
constexpr s_byte_set zu_make_line_bytes(bool with_pipe) {
    s_byte_set set = zu_byte_set(" ");

    for (const std::string_view op : k_operator_text)
        if (with_pipe || op[0] != k_pipe)
            zu_byte_set_add(set, op[0]);
    return set;
}
inline constexpr s_byte_set zu_line_bytes = zu_make_line_bytes(true);

// ---- tokens

enum e_token {
    TOKEN_WORD,
    TOKEN_OP,  // an operator of the table: `op`
    TOKEN_RUN, // LEX_RAW: a run of an operator byte that is no operator
};

inline constexpr size_t k_no_cut = SIZE_MAX;

struct s_token {
    e_token kind;
    e_op op; // TOKEN_OP: which; OP_NONE otherwise
    // the token's range in the text
    size_t begin;
    size_t end;
    // it holds a quote byte, so its bytes are not its text
    bool quoted;
    // where the cut of the redirections starts in it, as an offset from
    // begin: the first redirection byte outside quotes (0 for a redirection
    // operator and a run of its byte), or k_no_cut; and whether that byte's
    // run reaches the end of the token (then the cut takes the next token
    // too, as the operator's target)
    size_t cut;
    bool cut_to_end;
};
using t_token = s_token;

enum e_lex_mode { LEX_RAW, LEX_LINE, LEX_PIECE };

struct s_lexer {
    t_quote_cursor cur;
    e_lex_mode mode;
};
using t_lexer = s_lexer;

// A lexer at the start of text, which must outlive it.
t_lexer zu_lexer(std::string_view text, e_lex_mode mode);

// The stops of a word of LEX_PIECE outside quotes: the blank and the
// redirection bytes (a pipe is an ordinary byte there).
inline constexpr s_byte_set k_piece_bytes = zu_make_line_bytes(false);

// zu_lex_next for the token that starts at tok.begin, where the cursor
// stands at a byte that zu_lex_next does not take itself: an operator byte
// at the start, or a quote or a redirection byte inside a word.
void zu_lex_rest(t_lexer &lx, t_token &tok);

// The next token into tok; false at the end of the text. A word without
// quotes or operator bytes, the most common token, is taken here; the rest
// by zu_lex_rest. Between tokens the cursor is outside quotes. Always made
// part of its caller: its callers are the loops over a line's tokens.
[[gnu::always_inline]] inline bool zu_lex_next(t_lexer &lx, t_token &tok) {
    t_quote_cursor &cur = lx.cur;

    zu_cursor_pass_same(cur, ' ');
    if (zu_cursor_end(cur))
        return false;
    tok = t_token{TOKEN_WORD, OP_NONE, cur.pos, cur.pos, false, k_no_cut, false};
    // a token that starts at an operator or a quote is zu_lex_rest's
    const bool piece = lx.mode == LEX_PIECE;
    if (zu_byte_in(piece ? k_piece_bytes : zu_line_bytes, zu_cursor_byte(cur))) {
        zu_lex_rest(lx, tok);
        return true;
    }
    if (piece)
        zu_cursor_pass_run<k_piece_bytes>(cur);
    else
        zu_cursor_pass_run<zu_line_bytes>(cur);
    // the word goes on at a quote, and at a redirection byte outside
    // LEX_RAW; it ends anywhere else
    if (!zu_cursor_end(cur)) {
        const char c = zu_cursor_byte(cur);
        if (c != ' ' && (zu_is_quote(c) || (lx.mode != LEX_RAW && zu_is_redirection_byte(c)))) {
            zu_lex_rest(lx, tok);
            return true;
        }
    }
    tok.end = cur.pos;
    return true;
}
// After the last token: the quote state at the end of the text, which is not
// QUOTE_NONE when a quote is left open (the last token then runs to the end).
inline e_quote zu_lex_end_state(const t_lexer &lx) {
    return lx.cur.state;
}
// The text of a token.
inline std::string_view zu_token_text(std::string_view text, const t_token &tok) {
    return text.substr(tok.begin, tok.end - tok.begin);
}

// ---- bytes and quotes

// Removes every pair of matching quotes from the len bytes at text, in place,
// and returns the length left. An opening quote without a partner stays, with
// all that follows it.
size_t zu_unquote(char *text, size_t len);
// The bytes that word stands for: its text with its quote pairs removed.
std::string zu_word_bytes(std::string_view word);
// The bytes of a token (its text when it holds no quote).
std::string zu_token_bytes(std::string_view text, const t_token &tok);
// The quote state after the whole of text.
e_quote zu_quote_state_after(std::string_view text);

// A stretch of a text: [begin, end).
struct s_range {
    size_t begin;
    size_t end;
};
using t_range = s_range;
// The maximal non-empty stretches of text between bytes sep outside quotes,
// in order, each kept whole with its quotes and blanks (sep is no quote).
std::vector<t_range> zu_lex_stretches(std::string_view text, char sep);

#endif
