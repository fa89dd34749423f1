#include "format/format.h"

#include "env/env.h"
#include "utils/lexer.h"
#include "utils/utils.h"

// The prepared line is the line's tokens (LEX_RAW) joined by one blank, after
// one blank of its own when the line starts with blanks: each operator run
// outside quotes stands apart, every run of blanks outside quotes is one,
// none ends the line, and quoted text is as typed (but for a blank that ends
// the line inside a quote left open). The expansion then runs
// over that text token by token as the tokens are joined, so the spaced line
// is never held on its own.

namespace {

// A token's text in the spaced line. A token with a quote left open runs
// to the end of the line, and the one blank that ends the spaced line goes,
// as a blank that ends it always does, inside quotes or not.
std::string_view spaced_text(std::string_view str, const t_lexer &lx, const t_token &tok) {
    std::string_view text = zu_token_text(str, tok);

    if (zu_lex_end_state(lx) != QUOTE_NONE && tok.end == str.size() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The room for a prepared line: its tokens and their blanks; what a value
// adds beyond it grows the string.
size_t prepared_room(std::string_view str) {
    return str.size() + str.size() / 2 + 1;
}

// The tokens of str joined into out: each token's spaced text handed to
// `put`, which appends it, one blank between two, and one before the first
// when the line starts with blanks. false as soon as `put` says so.
template <class Put>
bool join_tokens(std::string_view str, std::string &out, Put put) {
    t_lexer lx = zu_lexer(str, LEX_RAW);
    t_token tok;

    out.reserve(prepared_room(str));
    for (bool first = true; zu_lex_next(lx, tok); first = false) {
        if (!first || str[0] == ' ')
            out.push_back(' ');
        if (!put(spaced_text(str, lx, tok)))
            return false;
    }
    return true;
}

} // namespace

std::string zu_spacer(std::string_view str) {
    std::string out;

    join_tokens(str, out, [&out](std::string_view text) {
        out.append(text);
        return true;
    });
    return out;
}

std::optional<std::string> zu_formater(const t_data &data, std::string_view str) {
    if (zu_str_is_empty(str))
        return std::string(" ");
    // the expansion changes nothing in a line without a $
    if (str.find('$') == std::string_view::npos)
        return zu_spacer(str);
    std::string out;
    e_quote state = QUOTE_NONE;
    const bool expanded = join_tokens(str, out, [&](std::string_view text) {
        return zu_env_fill_append(data.env, data.exit_code_str.get(), text, state, out);
    });
    if (!expanded)
        return std::nullopt;
    return out;
}
