#include "env/env.h"

#include "data/data.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

// Variable expansion. A reference starts at a $ outside single quotes; the
// scan resumes right after the inserted value, so a value is never expanded
// again, and the quote state runs through the inserted text, so a quote in a
// value opens or closes quotes for everything after it. The input is read
// once and the result is appended as the scan goes.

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
std::optional<std::string_view> zu_get_value(const t_data &data, std::string_view key) {
    const std::string *value;

    if (key.empty())
        return std::string_view("$");
    if (key == "?") {
        if (!data.exit_code_str)
            return std::nullopt;
        return std::string_view(data.exit_code_str.get(), zu_strlen(data.exit_code_str.get()));
    }
    value = get_value_by_key(key, data.env);
    if (!value)
        return std::string_view();
    return std::string_view(*value);
}

void append(std::string &out, int &state, std::string_view text) {
    for (char c : text)
        state = zu_quote_step(state, c);
    out.append(text);
}

} // namespace

// str with every reference outside single quotes replaced; std::nullopt when
// $? is met while there is no exit-code text (no message).
std::optional<std::string> zu_env_filler(const s_data &data, std::string_view str) {
    std::string out;
    std::optional<std::string_view> value;
    std::string_view key;
    size_t i;
    int state;

    out.reserve(str.size());
    state = 0;
    i = 0;
    while (i < str.size()) {
        while (i < str.size() && state == 1)
            append(out, state, str.substr(i++, 1));
        while (i < str.size() && str[i] == '$') {
            key = zu_get_key(str, i);
            value = zu_get_value(data, key);
            if (!value)
                return std::nullopt;
            append(out, state, *value);
            i += key.size() + 1;
        }
        if (i < str.size())
            append(out, state, str.substr(i++, 1));
    }
    return out;
}
