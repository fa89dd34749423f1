// File-name completion that quotes what it inserts the way korvat reads it.

#include "complete/complete.h"

#include <cstring>
#include <new>

#include "data/owners.h"
#include "editing/readline_api.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {

// Outside quotes a word ends at a blank or an operator, and only there.
char g_word_breaks[] = " <>|";
// The quotes readline looks for when it finds the word to complete.
const char k_quote_chars[] = "\"'";
// The quote that the word being completed was opened with at the prompt (0
// for none), noted when its completion starts.
char g_word_quote;
// Every byte but NUL: readline then hands every match to quote_match, which
// alone decides whether the name needs quotes.
char g_every_byte[256];

bool is_control(char c) {
    return static_cast<unsigned char>(c) < 32 || c == 127;
}

// The quote that byte c needs: the single quote for what double quotes do
// not hold as itself (" and $), the double quote for what single quotes do
// not hold ('), '*' for a blank, an operator or a control byte (either quote
// holds it), 0 for a byte that needs none.
char quote_needed(char c) {
    if (!zu_quote_holds(QUOTE_DOUBLE, c))
        return zu_quote_char(QUOTE_SINGLE);
    if (!zu_quote_holds(QUOTE_SINGLE, c))
        return zu_quote_char(QUOTE_DOUBLE);
    if (c == ' ' || c == '<' || c == '>' || c == '|' || is_control(c))
        return '*';
    return 0;
}

// rl_filename_quoting_function. The replacement starts with the quote typed
// at the start of the word, so readline replaces that quote with it; a whole
// name comes back closed, so readline must not close it once more.
char *quote_match(char *text, int match_type, char *quote_pointer) {
    char typed = quote_pointer && *quote_pointer ? *quote_pointer : g_word_quote;
    bool whole = match_type == SINGLE_MATCH;
    char last = 0;

    try {
        std::string out = zu_quote_name(text, typed, whole, last);
        if (whole)
            *rl.completion_suppress_quote = 1;
        return zu_strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// rl_filename_dequoting_function: the name a (partial) word stands for;
// `quote_char` is the quote the word was opened with before `text`.
char *unquote_match(char *text, int quote_char) {
    try {
        return zu_strdup(zu_unquote_word(text, static_cast<char>(quote_char)).c_str());
    } catch (const std::bad_alloc &) {
        return zu_strdup(text);
    }
}

// The quote that the word `text` was opened with: the one readline found
// open before it or, when readline took the word with its quotes
// (choose_quote_chars), the quote that begins it if that is still open at
// its end. 0 for none.
char word_quote(const char *text) {
    if (*rl.completion_quote_character)
        return static_cast<char>(*rl.completion_quote_character);
    if (!zu_is_quote(text[0]))
        return 0;
    t_quote_cursor cur = zu_quote_cursor(text);
    zu_cursor_next(cur);
    zu_cursor_pass_quoted(cur);
    return cur.state != QUOTE_NONE ? text[0] : 0;
}

// rl_completion_entry_function: readline's file-name completion of the name
// the word stands for, with a leading ~ expanded (korvat has no ~, so the
// word must name the file as it stands), leaving out every name that holds
// a line feed: no quote keeps that from ending the line, so such a name is
// never offered.
char *complete_name(const char *text, int state) {
    // the name being completed, made on the first call of a completion
    static std::string name;

    try {
        if (state == 0) {
            g_word_quote = word_quote(text);
            name = zu_unquote_word(text, static_cast<char>(*rl.completion_quote_character));
            if (name.starts_with('~')) {
                zu_str expanded(rl.tilde_expand_word(name.c_str()));
                if (expanded)
                    name = expanded.get();
            }
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // the name has no quotes left: readline must not take any away
    const int found_quote = *rl.completion_found_quote;
    *rl.completion_found_quote = 0;
    zu_str match;
    do {
        match.reset(rl.filename_completion_function(name.c_str(), state));
        state = 1;
    } while (match && std::strchr(match.get(), '\n'));
    *rl.completion_found_quote = found_quote;
    return match.release();
}

// rl_char_is_quoted_p: a blank or an operator inside quotes does not end the
// word being completed.
int quoted_at(char *line, int index) {
    return zu_in_quotes(line, index);
}

// rl_completion_word_break_hook, called before readline finds the word to
// complete. readline's own search for the quote open at the point takes a
// backslash for an escape, which korvat's lines do not have: where one
// stands before the point, readline would see a quote open where korvat
// sees none, or the other way round. It is then given no quotes to look
// for, and takes the word back to the last blank or operator that korvat's
// quote state leaves outside quotes (quoted_at); the word then keeps the
// quote it may begin with.
char *choose_quote_chars() {
    const bool backslash = *rl.point > 0 && std::memchr(*rl.line_buffer, '\\', *rl.point);

    *rl.completer_quote_characters = backslash ? "" : k_quote_chars;
    return nullptr;
}

} // namespace

std::string zu_quote_name(const std::string &name, char typed, bool whole, char &last) {
    bool needs = false;
    char quote = typed;

    for (char c : name) {
        char need = quote_needed(c);
        needs = needs || need != 0;
        if (!quote && zu_is_quote(need))
            quote = need;
    }
    if (!typed && !needs) {
        last = 0;
        return name;
    }
    if (!quote)
        quote = '"';
    std::string out(1, quote);
    for (char c : name) {
        char need = quote_needed(c);
        if (zu_is_quote(need) && need != quote) {
            if (!whole)
                break;
            out += quote;
            out += need;
            quote = need;
        }
        out += c;
    }
    if (whole)
        out += quote;
    last = quote;
    return out;
}

// Every byte but the quotes that open or close.
std::string zu_unquote_word(const std::string &word, char open) {
    std::string name;
    t_quote_cursor cur =
        zu_quote_cursor(word, zu_is_quote(open) ? zu_quote_step(QUOTE_NONE, open) : QUOTE_NONE);

    while (!zu_cursor_end(cur)) {
        const size_t start = cur.pos;
        if (cur.state != QUOTE_NONE) {
            zu_cursor_pass_quoted(cur);
            name.append(word, start, cur.pos - start - (cur.state == QUOTE_NONE ? 1 : 0));
            continue;
        }
        zu_cursor_pass_to(cur, word.size());
        name.append(word, start, cur.pos - start);
        if (!zu_cursor_end(cur))
            zu_cursor_next(cur);
    }
    return name;
}

bool zu_in_quotes(const char *line, int index) {
    return index > 0 && zu_is_in_quote(line, static_cast<size_t>(index)) != 0;
}

void zu_setup_completion() {
    for (int i = 1; i < 256; i++)
        g_every_byte[i - 1] = (char)i;
    g_every_byte[255] = '\0';
    *rl.completer_word_break_characters = g_word_breaks;
    *rl.completer_quote_characters = k_quote_chars;
    *rl.completion_word_break_hook = choose_quote_chars;
    *rl.filename_quote_characters = g_every_byte;
    *rl.filename_quoting_function = quote_match;
    *rl.filename_dequoting_function = unquote_match;
    *rl.char_is_quoted_p = quoted_at;
    *rl.completion_entry_function = complete_name;
}
