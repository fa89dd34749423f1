#include "utils/lexer.h"

#include <cstring>

// One quote cursor walks the text for the whole lexer: outside quotes it
// jumps over runs of bytes that end no token, inside them to the closing
// quote, so a long line costs no more than its length.

namespace {

// Whether a word of mode `mode` ends at byte c outside quotes.
bool ends_word(e_lex_mode mode, char c) {
    return c == ' ' || (c == k_pipe && mode != LEX_PIECE);
}

// A run of an operator byte, from the cursor, as a token of LEX_RAW.
void lex_run(t_quote_cursor &cur, t_token &tok, char c) {
    const size_t len = zu_cursor_pass_same(cur, c);

    tok.end = cur.pos;
    tok.op = zu_operator_of(c, len);
    tok.kind = tok.op == OP_NONE ? TOKEN_RUN : TOKEN_OP;
    if (c != k_pipe) {
        tok.cut = 0;
        tok.cut_to_end = true;
    }
}

// Passes the run of a redirection byte inside a word of LEX_LINE or
// LEX_PIECE, noting the first such run.
void note_cut(t_lexer &lx, t_token &tok, char c) {
    t_quote_cursor &cur = lx.cur;
    const size_t at = cur.pos;

    zu_cursor_pass_same(cur, c);
    if (tok.cut != k_no_cut)
        return;
    tok.cut = at - tok.begin;
    tok.cut_to_end = zu_cursor_end(cur) || ends_word(lx.mode, zu_cursor_byte(cur));
}

// The rest of a word from the cursor, which stands outside quotes at a quote
// or an operator byte of the word, or at a byte that ends it.
void lex_word(t_lexer &lx, t_token &tok) {
    t_quote_cursor &cur = lx.cur;

    while (!zu_cursor_end(cur)) {
        const char c = zu_cursor_byte(cur);
        if (zu_is_quote(c)) {
            tok.quoted = true;
            zu_cursor_pass_quoted(cur);
        } else if (lx.mode == LEX_RAW || ends_word(lx.mode, c)) {
            break;
        } else {
            note_cut(lx, tok, c);
        }
        if (lx.mode == LEX_PIECE)
            zu_cursor_pass_run<k_piece_bytes>(cur);
        else
            zu_cursor_pass_run<zu_line_bytes>(cur);
    }
    tok.end = cur.pos;
    // a word that is one run of a redirection byte, whole, is an operator
    if (tok.cut == 0 && tok.cut_to_end) {
        tok.op = zu_operator_of(cur.text[tok.begin], tok.end - tok.begin);
        if (tok.op != OP_NONE)
            tok.kind = TOKEN_OP;
    }
}

} // namespace

t_lexer zu_lexer(std::string_view text, e_lex_mode mode) {
    return t_lexer{zu_quote_cursor(text), mode};
}

void zu_lex_rest(t_lexer &lx, t_token &tok) {
    t_quote_cursor &cur = lx.cur;
    const char c = zu_cursor_byte(cur);

    if (cur.pos == tok.begin && lx.mode == LEX_RAW && zu_is_operator_byte(c)) {
        lex_run(cur, tok, c);
    } else if (cur.pos == tok.begin && lx.mode == LEX_LINE && c == k_pipe) {
        zu_cursor_next(cur);
        tok.end = cur.pos;
        tok.kind = TOKEN_OP;
        tok.op = OP_PIPE;
    } else {
        lex_word(lx, tok);
    }
}

namespace {

// A run between quoted stretches ends at the next quote.
constexpr s_byte_set k_quote_bytes = zu_byte_set("");

} // namespace

// One pass compacts the text towards its start, a stretch at a time;
// nothing moves before the first quote, and the cursor reads only ahead of
// what is written.
size_t zu_unquote(char *text, size_t len) {
    t_quote_cursor cur = zu_quote_cursor(std::string_view(text, len));
    size_t w = 0;

    auto keep = [&](size_t from, size_t to) {
        if (w != from && to != from)
            std::memmove(text + w, text + from, to - from);
        w += to - from;
    };
    zu_cursor_pass_to(cur, len);
    w = cur.pos;
    while (!zu_cursor_end(cur)) {
        // at a quote that opens
        const size_t open = cur.pos;
        zu_cursor_next(cur);
        const size_t inside = cur.pos;
        zu_cursor_pass_quoted(cur);
        if (cur.state != QUOTE_NONE) {
            keep(open, cur.pos);
            break;
        }
        keep(inside, cur.pos - 1);
        const size_t plain = cur.pos;
        zu_cursor_pass_run<k_quote_bytes>(cur);
        keep(plain, cur.pos);
    }
    return w;
}

std::string zu_word_bytes(std::string_view word) {
    std::string bytes(word);

    if (zu_holds_quote(word))
        bytes.resize(zu_unquote(bytes.data(), bytes.size()));
    return bytes;
}

std::string zu_token_bytes(std::string_view text, const t_token &tok) {
    std::string bytes(zu_token_text(text, tok));

    if (tok.quoted)
        bytes.resize(zu_unquote(bytes.data(), bytes.size()));
    return bytes;
}

// Quoted stretches and the bytes between quotes are passed whole.
e_quote zu_quote_state_after(std::string_view text) {
    t_quote_cursor cur = zu_quote_cursor(text);

    while (!zu_cursor_end(cur)) {
        if (cur.state != QUOTE_NONE) {
            zu_cursor_pass_quoted(cur);
            continue;
        }
        zu_cursor_pass_to(cur, cur.text.size());
        if (!zu_cursor_end(cur))
            zu_cursor_next(cur);
    }
    return cur.state;
}

// Outside quotes the scan jumps to the next separator or quote; the next
// separator is found with memchr and kept until the scan has passed it, so
// that it is searched once over the whole text, as each quote kind is by the
// cursor.
std::vector<t_range> zu_lex_stretches(std::string_view text, char sep) {
    std::vector<t_range> stretches;
    t_quote_cursor cur = zu_quote_cursor(text);
    size_t next_sep = zu_find_byte(text, 0, sep);

    while (true) {
        zu_cursor_pass_same(cur, sep);
        if (zu_cursor_end(cur))
            return stretches;
        const size_t begin = cur.pos;
        while (!zu_cursor_end(cur)) {
            if (cur.state != QUOTE_NONE) {
                zu_cursor_pass_quoted(cur);
                continue;
            }
            if (next_sep < cur.pos)
                next_sep = zu_find_byte(text, cur.pos, sep);
            zu_cursor_pass_to(cur, next_sep);
            if (cur.pos == next_sep)
                break;
            // a quote before the separator: it opens
            zu_cursor_next(cur);
        }
        stretches.push_back(t_range{begin, cur.pos});
    }
}
