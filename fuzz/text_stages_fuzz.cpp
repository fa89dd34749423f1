// Fuzz target: the text stages of one input line, in the order of the
// per-line driver, and nothing that opens a file or starts a program:
//   syntax check, formatting with expansion, the lexer's tokens of the line
//   and of its prepared form, the plan (its pieces, redirections and
//   words), the pipeline split, the cut of the redirections, the word split
//   and quote removal;
// plus the expansion of the raw line, which is what a here-document line
// gets. Lines short enough for it are compared with the step-by-step
// reference of tests/reference/prepare_reference.h; every line, long or short,
// is checked for the properties that the parser relies on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/reference/prepare_reference.h"
#include "env/env.h"
#include "format/format.h"
#include "fuzz_support.h"
#include "parse/parse.h"
#include "parse/plan.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"
#include "utils/lexer.h"
#include "utils/utils.h"

namespace {

// The reference rescans from the start for every position; longer lines
// only go through the production code.
const size_t k_reference_max = 512;

bool is_redirection_char(char c) {
    return c == '<' || c == '>';
}

// No separator c outside quotes, and no empty piece.
void check_pieces(const std::vector<std::string> &pieces, char c) {
    for (const std::string &piece : pieces) {
        FUZZ_CHECK(!piece.empty());
        for (size_t i = 0; i < piece.size(); i++)
            FUZZ_CHECK(piece[i] != c || ref::is_in_quote(piece, i) != 0);
    }
}

// After the cut no redirection operator is left outside quotes, and the cut
// never adds text.
void check_cut(const std::string &before, const std::string &after) {
    FUZZ_CHECK(after.size() <= before.size());
    for (size_t i = 0; i < after.size(); i++)
        FUZZ_CHECK(!is_redirection_char(after[i]) || ref::is_in_quote(after, i) != 0);
}

// Splits, cuts and unquotes one prepared line with the named text utilities
// (the pipeline split, the cut of the redirections, the word split, the
// quote removal), which the plan's walk over the tokens stands for.
void parse_stages(const std::string &clean, bool compare) {
    std::vector<std::string> pieces = zu_split_quoted(clean, '|');

    check_pieces(pieces, '|');
    if (compare)
        FUZZ_CHECK(pieces == ref::split_quoted(clean, '|'));
    for (std::string &piece : pieces) {
        std::vector<std::string> words = zu_split_quoted(piece, ' ');

        check_pieces(words, ' ');
        if (compare)
            FUZZ_CHECK(words == ref::split_quoted(piece, ' '));
        std::string cut(piece);
        zu_remove_redirection(cut);
        check_cut(piece, cut);
        if (compare) {
            std::string expected(piece);
            ref::remove_redirection(expected);
            FUZZ_CHECK(cut == expected);
        }
        words = zu_split_quoted(cut, ' ');
        check_pieces(words, ' ');
        for (std::string &word : words) {
            std::string expected = compare ? ref::quote_remover(word) : std::string();

            zu_quote_remover(word);
            if (compare)
                FUZZ_CHECK(word == expected);
        }
    }
}

// The texts of the tokens of a mode, but the pipes of a prepared line; every
// token lies in the text, in order, and is no empty one.
std::vector<std::string> token_texts(std::string_view text, e_lex_mode mode) {
    t_lexer lx = zu_lexer(text, mode);
    t_token tok;
    std::vector<std::string> out;
    size_t last = 0;

    while (zu_lex_next(lx, tok)) {
        FUZZ_CHECK(tok.begin >= last && tok.end > tok.begin && tok.end <= text.size());
        last = tok.end;
        if (mode != LEX_LINE || tok.op != OP_PIPE)
            out.emplace_back(zu_token_text(text, tok));
    }
    return out;
}

// The tokens of the line as typed and of its prepared form, and the plan
// that the driver makes of the line against the one of its prepared form.
void lexer_stages(t_data &data, std::string_view view, const std::optional<std::string> &clean,
                  int verdict, bool compare) {
    const std::string line(view);
    std::vector<std::string> raw = token_texts(view, LEX_RAW);

    if (compare) {
        // the spacing drops one blank that ends the line, in a quote too
        if (zu_quote_state_after(view) != QUOTE_NONE && raw.back().back() == ' ')
            raw.back().pop_back();
        FUZZ_CHECK(raw == ref::raw_words(line));
    }
    if (clean) {
        const std::vector<std::string> words = token_texts(*clean, LEX_LINE);
        const t_plan plan = zu_plan(*clean);
        if (compare && clean->size() <= k_reference_max) {
            FUZZ_CHECK(words == ref::line_words(*clean));
            FUZZ_CHECK(prep::plan_as_ref(plan) == ref::plan(*clean));
        }
    }
    std::string text = line;
    t_line planned;
    const int rc = zu_line_plan(data, text, planned);
    FUZZ_CHECK(rc == (verdict || !clean ? 1 : 0));
    FUZZ_CHECK(planned.plan.has_value() == (rc == 0));
    if (rc == 0 && compare && clean->size() <= k_reference_max)
        FUZZ_CHECK(prep::plan_as_ref(*planned.plan) == ref::plan(*clean));
}

t_data &fixed_data(int variant) {
    static t_data data[3] = {prep::make_data(0), prep::make_data(1), prep::make_data(2)};

    return data[variant];
}

void run_line(const char *bytes, size_t size) {
    // a copy of exactly the line's size: a read past its end is caught
    std::vector<char> tight(bytes, bytes + size);
    std::string_view view(tight.data(), tight.size());
    std::string line(view);
    bool compare = size <= k_reference_max;
    t_data &data = fixed_data(static_cast<int>(size % 3));
    int verdict = -1;

    data.exit_code = 1;
    std::string message = prep::capture_stderr([&] { verdict = zu_syntax_verif(data, view); });
    FUZZ_CHECK(verdict == 0 || verdict == 1);
    FUZZ_CHECK(data.exit_code == (verdict ? 2 : 1));
    if (compare) {
        ref::s_verdict expected = ref::syntax_verif(line);

        FUZZ_CHECK(verdict == expected.result);
        FUZZ_CHECK(message == expected.message);
    }
    data.exit_code = 1;

    std::optional<std::string> body = zu_env_filler(data.env, data.exit_code_str.get(), view);
    if (compare)
        FUZZ_CHECK(body == ref::env_filler(data, line));

    std::optional<std::string> clean = zu_formater(data, view);
    if (compare)
        FUZZ_CHECK(clean == ref::formater(data, line));
    if (clean)
        parse_stages(*clean, compare && clean->size() <= k_reference_max);
    lexer_stages(data, view, clean, verdict, compare);
    data.exit_code = 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t len = 0;

    // a line from readline holds no zero byte
    while (len < size && bytes[len] != '\0')
        len++;
    fuzz_quiet_begin();
    run_line(bytes, len);
    fuzz_quiet_end();
    return 0;
}
