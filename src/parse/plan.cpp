#include "parse/plan.h"

// The plan is made in one walk over the tokens, which were counted before,
// so that each piece's words are made once in a vector of their size (on a
// long line their copies are most of the memory the line costs).

namespace {

// Whether a token is the pipe, or a run of it (LEX_RAW).
bool is_pipe(std::string_view text, const t_token &tok) {
    return tok.kind != TOKEN_WORD && text[tok.begin] == k_pipe;
}

size_t stretch_size(const t_plan_sizes &sizes, size_t k) {
    if (sizes.guess)
        return sizes.guess;
    if (k < t_plan_sizes::k_few)
        return k < sizes.stretch ? sizes.few[k] : 0;
    k -= t_plan_sizes::k_few;
    return k < sizes.more.size() ? sizes.more[k] : 0;
}

// A plan being made: the stretch between pipes that the walk is in, and
// what its last tokens leave to the next one.
struct s_builder {
    std::string_view text;
    const t_plan_sizes &sizes;
    t_plan plan;
    size_t stretch;       // which stretch, from 0
    size_t stretch_begin; // where it begins in the text
    bool started;         // its piece is in the plan
    e_op pending;         // a redirection whose target is the next token
    bool cut_next;        // the cut takes the next token, as a target
};

t_piece &current_piece(s_builder &b) {
    if (!b.started) {
        b.plan.pieces.emplace_back().words.reserve(stretch_size(b.sizes, b.stretch));
        b.started = true;
    }
    return b.plan.pieces.back();
}

// The stretch ends at `at`: a stretch of blanks alone is a piece too.
void end_stretch(s_builder &b, size_t at) {
    if (!b.started && at > b.stretch_begin)
        b.plan.pieces.emplace_back();
    b.started = false;
    b.pending = OP_NONE;
    b.cut_next = false;
}

[[gnu::always_inline]] inline void add_word(t_piece &piece, std::string_view text, size_t begin,
                                            size_t end, bool quoted) {
    std::string &word = piece.words.emplace_back(text.data() + begin, end - begin);

    if (quoted)
        word.resize(zu_unquote(word.data(), word.size()));
}

void see_token(s_builder &b, const t_token &tok) {
    if (is_pipe(b.text, tok)) {
        for (size_t at = tok.begin; at < tok.end; at++) {
            end_stretch(b, at);
            b.stretch++;
            b.stretch_begin = at + 1;
        }
        return;
    }
    t_piece &piece = current_piece(b);
    if (b.pending != OP_NONE) {
        piece.redirections.push_back(
            t_redirection{b.pending, zu_token_bytes(b.text, tok), e_body::unread});
        b.pending = OP_NONE;
    }
    if (tok.kind == TOKEN_OP)
        b.pending = tok.op;
    if (b.cut_next) {
        b.cut_next = false;
        return;
    }
    if (tok.cut == k_no_cut) {
        add_word(piece, b.text, tok.begin, tok.end, tok.quoted);
        return;
    }
    if (tok.cut > 0)
        add_word(piece, b.text, tok.begin, tok.begin + tok.cut, tok.quoted);
    b.cut_next = tok.cut_to_end;
}

} // namespace

void zu_plan_count_stretch(t_plan_sizes &sizes) {
    if (sizes.stretch < t_plan_sizes::k_few)
        sizes.few[sizes.stretch] = sizes.tokens;
    else
        sizes.more.push_back(sizes.tokens);
    sizes.stretch++;
    sizes.tokens = 0;
}

t_plan zu_plan_tokens(std::string_view text, e_lex_mode mode, const t_plan_sizes &sizes) {
    s_builder b{text, sizes, t_plan{}, 0, 0, false, OP_NONE, false};
    t_lexer lx = zu_lexer(text, mode);
    t_token tok;

    b.plan.pieces.reserve(sizes.guess ? 1 : sizes.stretch);
    while (zu_lex_next(lx, tok))
        see_token(b, tok);
    end_stretch(b, text.size());
    return std::move(b.plan);
}

// A short line is not worth a walk to count its tokens: its few words are
// made in vectors that grow, from room for the words of most command lines.
t_plan zu_plan(std::string_view prepared) {
    constexpr size_t k_count_from = 512;
    t_plan_sizes sizes{};

    if (prepared.size() < k_count_from) {
        sizes.guess = 8;
        return zu_plan_tokens(prepared, LEX_LINE, sizes);
    }
    t_lexer lx = zu_lexer(prepared, LEX_LINE);
    t_token tok;
    while (zu_lex_next(lx, tok))
        zu_plan_count(sizes, prepared, tok);
    zu_plan_counted(sizes);
    return zu_plan_tokens(prepared, LEX_LINE, sizes);
}

std::vector<std::string> zu_raw_stops(std::string_view raw) {
    t_lexer lx = zu_lexer(raw, LEX_RAW);
    t_token tok;
    std::vector<t_token> delimiters;
    bool after_heredoc = false;

    while (zu_lex_next(lx, tok)) {
        if (is_pipe(raw, tok)) {
            after_heredoc = false;
            continue;
        }
        if (after_heredoc)
            delimiters.push_back(tok);
        after_heredoc = tok.kind == TOKEN_OP && tok.op == OP_HEREDOC;
    }
    const e_quote open = zu_lex_end_state(lx);
    std::vector<std::string> stops;
    for (const t_token &d : delimiters) {
        std::string text(zu_token_text(raw, d));
        // only the last token can hold the quote that is left open
        if (open != QUOTE_NONE && d.end == raw.size())
            text.push_back(zu_quote_char(open));
        stops.push_back(zu_word_bytes(text));
    }
    return stops;
}
