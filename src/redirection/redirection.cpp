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
// the command gets.
int apply_redirection(t_data &data, t_cmd &cmd, e_redir kind, const std::string &target) {
    int fd = -1;

    if (kind == REDIR_HEREDOC) {
        if (zu_heredoc(data, zu_heredoc_line_stop(target), fd) != e_heredoc::ready)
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

// The span cut: the run of the operator character, the one character after
// it and, when that one was a blank, any further blanks, then the word up to
// the next unquoted blank. One pass, so a long line costs no more than its
// length: outside quotes the pass jumps over runs of ordinary bytes, inside
// them to the closing quote, and moves a kept stretch as a whole (nothing
// moves before the first cut).
void zu_remove_redirection(std::string &cmd_str) {
    char *s = cmd_str.data();
    const size_t len = cmd_str.size();
    size_t r = 0;
    size_t w = 0;
    int state = 0;

    auto keep = [&](size_t from, size_t to) {
        if (w != from)
            std::memmove(s + w, s + from, to - from);
        w += to - from;
    };
    while (r < len) {
        const char c = s[r];
        if (state == 0 && (c == '<' || c == '>')) {
            size_t end = r;
            while (end < len && s[end] == c)
                end++;
            if (end < len) {
                int word_state = zu_quote_step(0, s[end]);
                if (s[end++] == ' ')
                    while (end < len && s[end] == ' ')
                        end++;
                while (end < len && !(word_state == 0 && s[end] == ' '))
                    word_state = zu_quote_step(word_state, s[end++]);
            }
            // the text before the span is unchanged, and so is its state
            r = end;
            continue;
        }
        size_t end = r + 1;
        if (state == 0 && !zu_is_line_special(c)) {
            while (end < len && !zu_is_line_special(s[end]))
                end++;
        } else if (state != 0 && c != (state == 1 ? '\'' : '"')) {
            // up to the closing quote, which the next step takes
            const void *close = std::memchr(s + r, state == 1 ? '\'' : '"', len - r);
            end = close ? static_cast<size_t>(static_cast<const char *>(close) - s) : len;
        } else
            state = zu_quote_step(state, c);
        keep(r, end);
        r = end;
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
            zu_quote_remover(tab[i + 1]);
            if (apply_redirection(data, cmd, kind, tab[i + 1]))
                return 1;
        }
        kind = next_kind;
        i++;
    }
    return 0;
}
