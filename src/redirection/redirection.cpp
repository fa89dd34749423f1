// Redirections of one pipeline piece: the operators <, >, >> and << with the
// word after each. The piece has been through the line preparation, so every
// unquoted operator stands apart with one blank on each side (more than one
// only where an expansion right after the operator gave nothing).

#include <cstring>
#include <unistd.h>

#include "libzux/libzux.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

enum e_redir { REDIR_NONE, REDIR_HEREDOC, REDIR_IN, REDIR_OUT, REDIR_APPEND };

// The operator a word stands for, judged on its text as split (a quoted
// operator is an ordinary word).
e_redir redir_kind(const std::string &word) {
    if (word == "<<")
        return REDIR_HEREDOC;
    if (word == "<")
        return REDIR_IN;
    if (word == ">")
        return REDIR_OUT;
    if (word == ">>")
        return REDIR_APPEND;
    return REDIR_NONE;
}

// Stores `fd` in a slot; an earlier redirection's descriptor there is closed
// first, so the last redirection of each direction wins.
void store_fd(int &slot, int fd) {
    if (slot > 2)
        close(slot);
    slot = fd;
}

// Applies one redirection to its target word (quotes already removed). A
// file target is opened once, by its probe, and that descriptor is the one
// the command gets. A here-document's delimiter is not the word's business:
// it comes from the line's record, worked out once before the parse.
int apply_redirection(t_data &data, t_cmd &cmd, e_redir kind, const std::string &target) {
    int fd = -1;

    if (kind == REDIR_HEREDOC) {
        const std::string *stop = zu_heredoc_line_stop();
        if (!stop || zu_heredoc(data, *stop, fd) != e_heredoc::ready)
            return 1;
        store_fd(cmd.fd_in[0], fd);
        return 0;
    }
    if (kind == REDIR_IN) {
        if (zu_file_is_readable(data, target.c_str(), fd) != e_probe::usable)
            return 1;
        store_fd(cmd.fd_in[0], fd);
        return 0;
    }
    const e_probe probe = kind == REDIR_OUT ? zu_file_is_writable(data, target.c_str(), fd)
                                            : zu_file_is_appendable(data, target.c_str(), fd);
    if (probe != e_probe::usable)
        return 1;
    store_fd(cmd.fd_out[0], fd);
    return 0;
}

// Passes the span that a redirection cuts, from its operator character op:
// the run of op, the one character after it and, when that one was a blank,
// any further blanks, then the word up to the next unquoted blank.
void pass_span(t_quote_cursor &cur, char op) {
    constexpr s_byte_set k_word_stops = zu_byte_set(" ");

    zu_cursor_pass_same(cur, op);
    if (zu_cursor_end(cur))
        return;
    // the character after the run; a quote there opens the word's quote
    if (zu_cursor_pass_same(cur, ' ') == 0)
        zu_cursor_next(cur);
    while (!zu_cursor_end(cur)) {
        if (cur.state != QUOTE_NONE)
            zu_cursor_pass_quoted(cur);
        else if (zu_cursor_byte(cur) == ' ')
            break;
        else if (zu_is_quote(zu_cursor_byte(cur)))
            zu_cursor_next(cur);
        else
            zu_cursor_pass_run(cur, k_word_stops);
    }
}

} // namespace

int zu_redirection(t_data &data, t_cmd &cmd, std::string &cmd_str) {
    std::vector<std::string> tab;

    cmd.fd_in[0] = -1;
    cmd.fd_in[1] = -1;
    cmd.fd_out[0] = -1;
    cmd.fd_out[1] = -1;
    // without an operator character anywhere there is nothing to open or cut
    if (cmd_str.find('<') == std::string::npos && cmd_str.find('>') == std::string::npos)
        return 0;
    tab = zu_split_quoted(cmd_str, ' ');
    zu_remove_redirection(cmd_str);
    return zu_set_redirection(data, cmd, tab);
}

// One pass of the quote cursor, so a long line costs no more than its
// length: outside quotes it jumps over runs of ordinary bytes, inside them
// to the closing quote, and a kept stretch is moved as a whole (nothing
// moves before the first cut; the cursor reads only ahead of what is
// written).
void zu_remove_redirection(std::string &cmd_str) {
    char *s = cmd_str.data();
    t_quote_cursor cur = zu_quote_cursor(cmd_str);
    size_t w = 0;

    while (!zu_cursor_end(cur)) {
        const size_t r = cur.pos;
        const char c = zu_cursor_byte(cur);
        if (cur.state == QUOTE_NONE && (c == '<' || c == '>')) {
            // the text before the span is unchanged, and so is its state
            pass_span(cur, c);
            continue;
        }
        if (cur.state != QUOTE_NONE)
            zu_cursor_pass_quoted(cur);
        else if (!zu_is_line_special(c))
            zu_cursor_pass_run(cur, zu_line_bytes);
        else
            zu_cursor_next(cur);
        if (w != r)
            std::memmove(s + w, s + r, cur.pos - r);
        w += cur.pos - r;
    }
    cmd_str.resize(w);
}

// The walk moves on by one word; a word is judged an operator on its text as
// split.
int zu_set_redirection(t_data &data, t_cmd &cmd, std::vector<std::string> &tab) {
    e_redir kind;
    e_redir next_kind;
    size_t i;

    if (tab.empty())
        return 0;
    kind = redir_kind(tab[0]);
    i = 0;
    while (i + 1 < tab.size()) {
        next_kind = redir_kind(tab[i + 1]);
        if (kind != REDIR_NONE) {
            if (kind != REDIR_HEREDOC)
                zu_quote_remover(tab[i + 1]);
            if (apply_redirection(data, cmd, kind, tab[i + 1]))
                return 1;
        }
        kind = next_kind;
        i++;
    }
    return 0;
}
