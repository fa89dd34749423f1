// The redirections of one planned pipeline piece, in the order of the line,
// and the cut of the redirections from a piece's text.

#include <cstring>
#include <unistd.h>

#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

// Stores `fd` in a slot; an earlier redirection's descriptor there is closed
// first, so the last redirection of each direction wins.
void store_fd(int &slot, int fd) {
    if (slot > 2)
        close(slot);
    slot = fd;
}

// A here-document: its body is read now, and its entry says so, or that a
// Ctrl-C gave the line's bodies up.
e_redirected read_heredoc(t_data &data, t_cmd &cmd, t_redirection &r) {
    int fd = -1;

    r.body = e_body::read;
    switch (zu_heredoc(data, r.target, fd)) {
    case e_heredoc::ready:
        store_fd(cmd.fd_in[0], fd);
        return e_redirected::applied;
    case e_heredoc::cancelled:
        r.body = e_body::given_up;
        return e_redirected::failed;
    case e_heredoc::input_failed:
        return e_redirected::failed;
    case e_heredoc::not_stored:
        return e_redirected::body_not_stored;
    }
    return e_redirected::failed;
}

// What each redirection operator does. A file target is opened once, by its
// probe, and that descriptor is the one the command gets: < into the input
// slot, > and >> into the output slot.
e_redirected apply_redirection(t_data &data, t_cmd &cmd, t_redirection &r) {
    int fd = -1;
    const char *path = r.target.c_str();

    switch (r.op) {
    case OP_HEREDOC:
        return read_heredoc(data, cmd, r);
    case OP_IN:
        if (zu_file_is_readable(data, path, fd) != e_probe::usable)
            return e_redirected::failed;
        store_fd(cmd.fd_in[0], fd);
        return e_redirected::applied;
    case OP_OUT:
    case OP_APPEND: {
        const e_probe probe = r.op == OP_OUT ? zu_file_is_writable(data, path, fd)
                                             : zu_file_is_appendable(data, path, fd);
        if (probe != e_probe::usable)
            return e_redirected::failed;
        store_fd(cmd.fd_out[0], fd);
        return e_redirected::applied;
    }
    case OP_PIPE:
    case OP_NONE:
        break;
    }
    return e_redirected::applied;
}

} // namespace

e_redirected zu_redirection(t_data &data, t_cmd &cmd, std::vector<t_redirection> &redirections) {
    cmd.fd_in[0] = -1;
    cmd.fd_in[1] = -1;
    cmd.fd_out[0] = -1;
    cmd.fd_out[1] = -1;
    return zu_set_redirection(data, cmd, redirections);
}

e_redirected zu_set_redirection(t_data &data, t_cmd &cmd,
                                std::vector<t_redirection> &redirections) {
    for (t_redirection &r : redirections) {
        const e_redirected done = apply_redirection(data, cmd, r);
        if (done != e_redirected::applied)
            return done;
    }
    return e_redirected::applied;
}

// The text is compacted towards its start as the lexer goes: what is kept
// lies behind the token being read, so nothing is written where the lexer
// has still to read.
void zu_remove_redirection(std::string &cmd_str) {
    const size_t size = cmd_str.size();
    char *s = cmd_str.data();
    t_lexer lx = zu_lexer(cmd_str, LEX_PIECE);
    t_token tok;
    size_t w = 0; // the end of what is kept so far
    size_t r = 0; // the first byte not yet kept or cut
    bool target = false;

    auto keep = [&](size_t to) {
        if (w != r && to != r)
            std::memmove(s + w, s + r, to - r);
        w += to - r;
    };
    while (zu_lex_next(lx, tok)) {
        if (target) {
            // the word after an operator goes with it, blanks and all
            target = false;
            r = tok.end;
        } else if (tok.cut != k_no_cut) {
            keep(tok.begin + tok.cut);
            target = tok.cut_to_end;
            r = tok.end;
        }
    }
    // an operator that ends the text takes the blanks after it
    if (target)
        r = size;
    keep(size);
    cmd_str.resize(w);
}
