#ifndef KORVAT_PREPARE_REFERENCE_H
#define KORVAT_PREPARE_REFERENCE_H

// The slow form of line preparation, written step by step from the rules:
// every quote test rescans the current text from its start with the two
// flags of the quote rule (is_in_quote here, which shares nothing with the
// production code's quote cursor), every insertion builds a new string with
// zu_strreplace, every collapse goes through zu_strshift. The linear
// production code must give exactly the same results; the tests compare the
// two on chosen and on generated lines.
//
// Texts are read the C way: out[i] at out.size() is the terminating zero.
// Lines hold no zero byte (they come from readline).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "env/env.h"
#include "fd_capture.h"
#include "libzux/libzux.h"
#include "parse/plan.h"
#include "utils/utils.h"

namespace ref {

inline bool is_op(char c) {
    return c == '|' || c == '<' || c == '>';
}

// ---- the quote rule ----------------------------------------------------

// The state after one more character: 0 outside, 1 single, 2 double.
inline int quote_step(int state, char c) {
    int simple_quoted = state == 1;
    int double_quoted = state == 2;

    if (c == '"' && !simple_quoted)
        double_quoted = !double_quoted;
    if (c == '\'' && !double_quoted)
        simple_quoted = !simple_quoted;
    return simple_quoted + 2 * double_quoted;
}

// The state of position n, read from position 0 up to n or the end.
inline int is_in_quote(std::string_view str, size_t n) {
    int state = 0;

    for (size_t i = 0; i < n && i < str.size(); i++)
        state = quote_step(state, str[i]);
    return state;
}

// ---- quote-aware utilities ----------------------------------------------

inline std::vector<std::string> split_quoted(const std::string &s, char c) {
    std::vector<std::string> tab;
    size_t i;
    size_t start;

    auto sep = [&](size_t k) { return s[k] == c && is_in_quote(s, k) == 0; };
    i = 0;
    while (s[i]) {
        while (s[i] && sep(i))
            i++;
        if (!s[i])
            break;
        start = i;
        while (s[i] && !sep(i))
            i++;
        tab.push_back(s.substr(start, i - start));
    }
    return tab;
}

// The cut of redirection spans, one byte per step.
inline void remove_redirection(std::string &cmd_str) {
    const size_t len = cmd_str.size();
    size_t r = 0;
    size_t w = 0;
    int state = 0;

    while (r < len) {
        const char c = cmd_str[r];
        if (state == 0 && (c == '<' || c == '>')) {
            size_t end = r;
            while (end < len && cmd_str[end] == c)
                end++;
            if (end < len) {
                int word_state = quote_step(0, cmd_str[end]);
                if (cmd_str[end++] == ' ')
                    while (end < len && cmd_str[end] == ' ')
                        end++;
                while (end < len && !(word_state == 0 && cmd_str[end] == ' '))
                    word_state = quote_step(word_state, cmd_str[end++]);
            }
            r = end;
            continue;
        }
        state = quote_step(state, c);
        cmd_str[w++] = c;
        r++;
    }
    cmd_str.resize(w);
}

inline std::string quote_remover(std::string str) {
    size_t i;
    size_t start;
    bool pending;

    auto shift_from = [&](size_t at) {
        std::string tail = str.substr(at);

        zu_strshift(tail, -1);
        str = str.substr(0, at) + tail;
    };
    pending = false;
    start = 0;
    i = 0;
    while (str[i]) {
        if ((str[i] == '\'' || str[i] == '"') && !pending) {
            pending = true;
            start = i;
        } else if (pending && str[i] == str[start]) {
            shift_from(start);
            shift_from(i - 1);
            pending = false;
            i = i - 1;
            continue;
        }
        i++;
    }
    return str;
}

// ---- syntax checker -----------------------------------------------------

struct s_verdict {
    int result;
    std::string message;
};

inline const char *pipe_message() {
    return "korvat: Pipe must be followed and "
           "preced by a command or redirection\n";
}

inline s_verdict syntax_verif(const std::string &str) {
    size_t i;
    int check;

    if (is_in_quote(str, str.size()) != 0)
        return {1, "korvat: Quote is not closed\n"};
    if (zu_str_is_empty(str))
        return {1, ""};
    check = 0;
    i = 0;
    while (str[i]) {
        while (str[i] == ' ')
            i++;
        while (str[i] && is_in_quote(str, i) != 0)
            i++;
        if (!str[i])
            break;
        if (str[i] != '|')
            check = 1;
        else if (check == 1)
            check = 0;
        else
            return {1, pipe_message()};
        i++;
    }
    if (check == 0)
        return {1, pipe_message()};
    i = 0;
    while (str[i]) {
        while (str[i] && is_in_quote(str, i) != 0)
            i++;
        if (!str[i])
            break;
        if (!is_op(str[i])) {
            i++;
            continue;
        }
        size_t y = 0;
        while (str[i + y] == str[i])
            y++;
        if ((str[i] == '|' && y > 1) || (str[i] != '|' && y > 2))
            return {1, std::string("korvat: too many ") + str[i] + " in a row\n"};
        i += y;
    }
    return {0, ""};
}

// ---- variable expansion -------------------------------------------------

inline std::string get_key(const char *str) {
    size_t n;

    if (str[1] == '$')
        return "$";
    if (str[1] == ' ' || str[1] == '\0')
        return "";
    if (str[1] == '?')
        return "?";
    n = 1;
    while (str[n] && str[n] != '$' && str[n] != ' ' && str[n] != '"')
        n++;
    return std::string(str + 1, n - 1);
}

// The first entry named key, looked up by walking the whole list (null for
// "?" without an exit-code text).
inline std::optional<std::string> get_value(const t_data &data, const std::string &key) {
    if (key.empty())
        return "$";
    if (key == "?") {
        if (!data.exit_code_str)
            return std::nullopt;
        return std::string(data.exit_code_str.get());
    }
    for (const t_env_entry e : data.env)
        if (e.key == key)
            return std::string(e.value.value_or(""));
    return "";
}

inline std::optional<std::string> env_filler(const t_data &data, const std::string &str) {
    std::string out(str);
    size_t i;

    i = 0;
    while (out[i]) {
        while (out[i] && is_in_quote(out, i) == 1)
            i++;
        while (out[i] == '$') {
            std::string key = get_key(out.c_str() + i);
            const std::optional<std::string> value = get_value(data, key);

            if (!value)
                return std::nullopt;
            out = zu_strreplace(out, value->c_str(), i, i + key.size() + 1);
            i += zu_strlen(value->c_str());
        }
        if (out[i])
            i++;
    }
    return out;
}

// ---- line formatter -----------------------------------------------------

inline std::string spacer_after(const std::string &str) {
    std::string out(str);
    size_t i;
    char op;

    i = 1;
    while (out[i]) {
        while (out[i] && is_in_quote(out, i) != 0)
            i++;
        if (is_op(out[i - 1])) {
            op = out[i - 1];
            while (out[i] == op)
                i++;
            out = zu_strreplace(out, " ", i, i);
        }
        if (out[i])
            i++;
    }
    return out;
}

inline std::string spacer_before(const std::string &str) {
    std::string out(str);
    size_t i;

    i = 1;
    while (out[i]) {
        if (is_op(out[i]) && is_in_quote(out, i) == 0 && out[i - 1] != out[i] &&
            out[i - 1] != ' ') {
            out = zu_strreplace(out, " ", i, i);
            i += 2;
        } else
            i++;
    }
    return out;
}

inline void space_simplifier(std::string &out) {
    size_t i;
    size_t y;

    i = 0;
    while (out[i]) {
        while (out[i] && is_in_quote(out, i) != 0)
            i++;
        if (!out[i])
            break;
        y = 0;
        while (out[i + y] == ' ')
            y++;
        if (y > 1) {
            std::string tail = out.substr(i);

            zu_strshift(tail, 1 - static_cast<int>(y));
            out = out.substr(0, i) + tail;
        }
        i++;
    }
}

inline std::optional<std::string> formater(const t_data &data, const std::string &str) {
    std::string out;

    if (zu_str_is_empty(str))
        return std::string(" ");
    out = spacer_before(spacer_after(str));
    space_simplifier(out);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return env_filler(data, out);
}

// ---- tokens and plans ---------------------------------------------------

// The words of a line as typed: the words of its spaced form (operator runs
// set apart, blanks collapsed, one trailing blank dropped, nothing expanded),
// split on blanks outside quotes.
inline std::vector<std::string> raw_words(const std::string &str) {
    // the passes read the text from its second byte on
    if (str.empty())
        return {};
    std::string out = spacer_before(spacer_after(str));

    space_simplifier(out);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return split_quoted(out, ' ');
}

inline bool is_redirection(const std::string &word) {
    return word == "<" || word == "<<" || word == ">" || word == ">>";
}

// One piece of a prepared line, as the parse takes it step by step: the
// words split on blanks; each word that is an operator takes the next word,
// quotes removed, as its target; the arguments are the words of the piece
// once the redirections are cut from its text, quotes removed.
struct s_piece {
    std::vector<std::pair<std::string, std::string>> redirections;
    std::vector<std::string> words;

    bool operator==(const s_piece &) const = default;
};

// The words of a prepared line, piece by piece.
inline std::vector<std::string> line_words(const std::string &prepared) {
    std::vector<std::string> words;

    for (const std::string &piece : split_quoted(prepared, '|'))
        for (const std::string &word : split_quoted(piece, ' '))
            words.push_back(word);
    return words;
}

inline std::vector<s_piece> plan(const std::string &prepared) {
    std::vector<s_piece> pieces;

    for (const std::string &text : split_quoted(prepared, '|')) {
        s_piece piece;
        std::vector<std::string> tab = split_quoted(text, ' ');
        for (size_t i = 0; i + 1 < tab.size(); i++)
            if (is_redirection(tab[i]))
                piece.redirections.emplace_back(tab[i], quote_remover(tab[i + 1]));
        std::string cut = text;
        remove_redirection(cut);
        for (const std::string &word : split_quoted(cut, ' '))
            piece.words.push_back(quote_remover(word));
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace ref

// ---- test material ------------------------------------------------------

namespace prep {

// A copy of a line in a block of exactly its size, so that a read past its
// end is a heap overflow under AddressSanitizer (a std::string has a zero
// byte after its end).
struct s_tight {
    std::vector<char> buf;

    explicit s_tight(std::string_view s) : buf(s.begin(), s.end()) {}
    std::string_view view() const { return {buf.data(), buf.size()}; }
};

// What fn wrote on descriptor 2.
inline std::string capture_stderr(const std::function<void()> &fn) {
    fd_capture::scratch err(2);

    fn();
    return err.text();
}

// splitmix64: the same sequence on every platform.
struct s_prng {
    uint64_t s;

    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// Pieces of generated lines: quotes of both kinds, blanks, tabs, operator
// runs of every length and mixture, $ in every position, names that hold
// /, ', ?, digits, and bytes of 128 and above.
inline const std::vector<std::string> &tokens() {
    static const std::vector<std::string> t = {
        "'",       "'",     "\"",  "\"",  " ",  " ",        "  ",   "   ",   "\t",     "<",
        ">",       "|",     "<<",  ">>",  "||", "<<<",      ">>>>", "<>",    "><",     ">|",
        "|>",      "<<>>",  "| |", "$",   "$",  "$$",       "$$$",  "$?",    "$?x",    "$A",
        "$B",      "$C",    "$Q",  "$D",  "$E", "$F",       "$G",   "$NOPE", "$EMPTY", "$NOVAL",
        "$HOME/x", "$A'b'", "$1x", "$\"", "$'", "$/",       "$A$B", "a",     "bc",     "echo",
        "cat",     "x=y",   "/",   "?",   "7",  "\xc3\xa9", "\xff", "\x80",
    };

    return t;
}

// A line of up to max_tokens pieces; about half of the open quotes are
// closed at the end, so that many lines pass the syntax check.
inline std::string gen_line(s_prng &rng, size_t max_tokens) {
    std::string line;
    size_t count;

    count = rng.below(max_tokens + 1);
    for (size_t k = 0; k < count; k++)
        line += tokens()[rng.below(tokens().size())];
    if (rng.below(2) == 0) {
        int state = ref::is_in_quote(line, line.size());
        if (state == 1)
            line += '\'';
        else if (state == 2)
            line += '"';
    }
    return line;
}

inline zu_str dup_text(const char *s) {
    return zu_str(zu_strdup(s));
}

// The environment of the tests: values with quotes, blanks and $, an empty
// value, a variable without value, odd names. Variant 0 has exit code text
// "1" and no variable named $; variant 1 has "127" and a variable named $;
// variant 2 has no exit code text.
inline t_data make_data(int variant) {
    t_data data{};

    add_sort(data.env, t_env{"A", "hello", true});
    add_sort(data.env, t_env{"B", "x y", true});
    add_sort(data.env, t_env{"C", "$A", true});
    add_sort(data.env, t_env{"Q", "'", true});
    add_sort(data.env, t_env{"D", "\"", true});
    add_sort(data.env, t_env{"E", "a | b>c", true});
    add_sort(data.env, t_env{"F", "$", true});
    add_sort(data.env, t_env{"G", "'$A' \"$B\" $?", true});
    add_sort(data.env, t_env{"EMPTY", "", true});
    add_sort(data.env, t_env{"NOVAL", std::nullopt, false});
    add_sort(data.env, t_env{"HOME/x", "slash", true});
    add_sort(data.env, t_env{"A'b'", "quoted name", true});
    data.exit_code = 1;
    if (variant == 0)
        data.exit_code_str = dup_text("1");
    if (variant == 1) {
        add_sort(data.env, t_env{"$", "pid", true});
        data.exit_code = 127;
        data.exit_code_str = dup_text("127");
    }
    return data;
}

// A plan in the reference's terms.
inline std::vector<ref::s_piece> plan_as_ref(const t_plan &plan) {
    std::vector<ref::s_piece> pieces;

    for (const t_piece &p : plan.pieces) {
        ref::s_piece piece;
        for (const t_redirection &r : p.redirections)
            piece.redirections.emplace_back(k_operator_text[r.op], r.target);
        piece.words = p.words;
        pieces.push_back(piece);
    }
    return pieces;
}

// copies of unit joined by blanks, then tail.
inline std::string repeat_line(const std::string &unit, size_t copies, const std::string &tail) {
    std::string line;

    for (size_t k = 0; k < copies; k++) {
        if (k)
            line += ' ';
        line += unit;
    }
    return line + tail;
}

} // namespace prep

#endif
