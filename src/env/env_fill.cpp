#include "env/env.h"

#include "libzux/libzux.h"
#include "utils/utils.h"

// Variable expansion. A reference starts at a $ outside single quotes (or
// directly after another reference); the scan resumes right after the
// inserted value, so a value is never expanded again, and the quote state
// runs through the inserted text (the quote cursor passes a reference as its
// value), so a quote in a value opens or closes quotes for everything after
// it. The input is read once, and the result is appended in stretches as the
// scan goes.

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
    if (key.empty())
        return std::string_view("$");
    if (key == "?") {
        if (!exit_code_str)
            return std::nullopt;
        return std::string_view(exit_code_str, zu_strlen(exit_code_str));
    }
    return get_value_by_key(key, env).value_or(std::string_view());
}

// The bytes at which a copied stretch ends: a $ (or a quote, which the set
// holds anyway).
constexpr s_byte_set k_stretch_stops = zu_byte_set("$");

} // namespace

bool zu_env_fill_append(const t_envlist &env, const char *exit_code_str, std::string_view str,
                        e_quote &state, std::string &out) {
    t_quote_cursor cur = zu_quote_cursor(str, state);

    while (!zu_cursor_end(cur)) {
        const size_t i = cur.pos;
        if (zu_quote_expands(cur.state) && zu_cursor_byte(cur) == '$') {
            // references that follow each other directly are all expanded,
            // even after a value that opens a single quote
            do {
                const std::string_view key = zu_get_key(str, cur.pos);
                const std::optional<std::string_view> value = zu_get_value(env, exit_code_str, key);
                if (!value)
                    return false;
                out.append(*value);
                zu_cursor_replace(cur, key.size() + 1, *value);
            } while (!zu_cursor_end(cur) && zu_cursor_byte(cur) == '$');
            continue;
        }
        // a stretch copied as it is: inside single quotes up to and
        // including the closing quote, else one quote or the bytes up to
        // the next $ or quote
        if (cur.state != QUOTE_SINGLE && zu_is_quote(zu_cursor_byte(cur))) {
            out.push_back(zu_cursor_byte(cur));
            zu_cursor_next(cur);
            continue;
        }
        if (cur.state == QUOTE_SINGLE)
            zu_cursor_pass_quoted(cur);
        else
            zu_cursor_pass_run<k_stretch_stops>(cur);
        out.append(str, i, cur.pos - i);
    }
    state = cur.state;
    return true;
}

std::optional<std::string> zu_env_filler(const t_envlist &env, const char *exit_code_str,
                                         std::string_view str) {
    std::string out;
    e_quote state = QUOTE_NONE;

    out.reserve(str.size());
    if (!zu_env_fill_append(env, exit_code_str, str, state, out))
        return std::nullopt;
    return out;
}
