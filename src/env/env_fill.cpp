#include "env/env.h"

#include "libzux/libzux.h"
#include "utils/utils.h"

// Variable expansion. A reference starts at a $ outside single quotes (or
// directly after another reference); the scan resumes right after the
// inserted value, so a value is never expanded again, and the quote state
// runs through the inserted text, so a quote in a value opens or closes
// quotes for everything after it. The input is read once, and the result is
// appended in stretches as the scan goes.

namespace {

// The key of the reference whose $ is at pos: "$" for $$, empty for a $
// before a blank or the end, "?" for $?, else the characters up to the end,
// a $, a blank or a double quote (empty for a $ directly before a double
// quote). The stretch replaced is the $ and key.size() characters.
std::string_view zu_get_key(std::string_view str, size_t pos) {
    size_t end;

    if (pos + 1 >= str.size() || str[pos + 1] == ' ')
        return std::string_view();
    if (str[pos + 1] == '$')
        return std::string_view("$");
    if (str[pos + 1] == '?')
        return str.substr(pos + 1, 1);
    end = pos + 1;
    while (end < str.size() && str[end] != '$' && str[end] != ' ' && str[end] != '"')
        end++;
    return str.substr(pos + 1, end - pos - 1);
}

// The borrowed replacement text of key: "$" for the empty key, the text of
// the exit code for "?", else the variable's value or the empty text.
// std::nullopt only for "?" while there is no exit-code text.
std::optional<std::string_view> zu_get_value(const t_envlist &env, const char *exit_code_str,
                                             std::string_view key) {
    const std::string *value;

    if (key.empty())
        return std::string_view("$");
    if (key == "?") {
        if (!exit_code_str)
            return std::nullopt;
        return std::string_view(exit_code_str, zu_strlen(exit_code_str));
    }
    value = get_value_by_key(key, env);
    if (!value)
        return std::string_view();
    return std::string_view(*value);
}

// Appends an inserted value; the quote state runs through it.
void append_value(std::string &out, int &state, std::string_view text) {
    for (char c : text)
        state = zu_quote_step(state, c);
    out.append(text);
}

// The end of the stretch from i that is copied as it is: inside single
// quotes up to and including the closing quote (or to the end), else up to
// the next $ or quote character. Only a quote character changes the state.
size_t stretch_end(std::string_view str, size_t i, int state) {
    if (state == 1) {
        const size_t close = str.find('\'', i);
        return close == std::string_view::npos ? str.size() : close + 1;
    }
    while (i < str.size() && str[i] != '$' && str[i] != '\'' && str[i] != '"')
        i++;
    return i;
}

} // namespace

// str with every reference outside single quotes replaced; std::nullopt when
// $? is met while there is no exit-code text (no message).
std::optional<std::string> zu_env_filler(const t_envlist &env, const char *exit_code_str,
                                         std::string_view str) {
    std::string out;
    size_t i;
    int state;

    out.reserve(str.size());
    state = 0;
    i = 0;
    while (i < str.size()) {
        if (state != 1 && str[i] == '$') {
            // references that follow each other directly are all expanded,
            // even after a value that opens a single quote
            do {
                const std::string_view key = zu_get_key(str, i);
                const std::optional<std::string_view> value = zu_get_value(env, exit_code_str, key);
                if (!value)
                    return std::nullopt;
                append_value(out, state, *value);
                i += key.size() + 1;
            } while (i < str.size() && str[i] == '$');
            continue;
        }
        if (state != 1 && (str[i] == '\'' || str[i] == '"')) {
            state = zu_quote_step(state, str[i]);
            out.push_back(str[i++]);
            continue;
        }
        const size_t end = stretch_end(str, i, state);
        if (state == 1 && str[end - 1] == '\'')
            state = 0;
        out.append(str, i, end - i);
        i = end;
    }
    return out;
}
