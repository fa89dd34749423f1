#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "libzux/libzux.h"

namespace {

// Waits until `fd` can be read, for a descriptor that another user left
// non-blocking and that cannot be made blocking again.
void wait_readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};

    poll(&p, 1, -1);
}

// The next block's size: twice the last one when that was consumed to its
// end, the buffer grown to hold it. The buffer holds nothing unread here,
// so a new one replaces it; without memory for it the block stays at what
// the buffer holds.
void next_block(t_reader &rd) {
    if (rd.len == 0 || rd.block >= rd.most)
        return;
    rd.block = std::min(rd.most, rd.block * 2);
    if (rd.block <= rd.size)
        return;
    if (char *grown = static_cast<char *>(std::malloc(rd.block))) {
        rd.buf.reset(grown);
        rd.size = rd.block;
    } else
        rd.block = rd.size;
}

// Refills the buffer with one read: one byte from a pipe, a block from a
// seekable input. The count read; 0 at the end of input, or after a read
// error, which is kept in rd.error (every later fill then gives 0 at once).
size_t reader_fill(t_reader &rd) {
    next_block(rd);
    size_t want = rd.block;
    ssize_t got = 0;

    // (a text held whole from the start has nothing more to read)
    while (rd.error == 0 && rd.fd >= 0) {
        got = read(rd.fd, rd.buf.get(), want);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!zu_clear_nonblock(rd.fd))
                wait_readable(rd.fd);
            continue;
        }
        rd.error = errno;
        got = 0;
    }
    rd.pos = 0;
    rd.len = static_cast<size_t>(got);
    return rd.len;
}

// Whether `bytes`, after the byte `last` (0 for none), hold the
// here-document operator once their NUL bytes are dropped; `last` becomes
// their last byte. Only for a line that is being lost.
bool has_heredoc_op(std::string_view bytes, char &last) {
    static_assert(sizeof(ZU_READER_HEREDOC_OP) == 3, "the operator is two bytes");
    bool found = false;

    for (char c : bytes) {
        if (c == '\0')
            continue;
        found = found || (last == ZU_READER_HEREDOC_OP[0] && c == ZU_READER_HEREDOC_OP[1]);
        last = c;
    }
    return found;
}

// Appends `bytes` to `line` without its NUL bytes.
void append_text(std::string &line, std::string_view bytes) {
    if (bytes.find('\0') == std::string_view::npos) {
        line.append(bytes);
        return;
    }
    for (char c : bytes)
        if (c != '\0')
            line.push_back(c);
}

} // namespace

e_read zu_reader_line(t_reader &rd, std::string &line) {
    size_t taken = 0;
    std::exception_ptr failed;
    char last = 0;

    // a reader of korvat's output sees what it is owed before korvat waits
    zu_write_owed_before_read();
    line.clear();
    rd.lost_heredoc = false;
    while (true) {
        if (rd.pos == rd.len) {
            size_t got = reader_fill(rd);
            if (rd.after_read)
                rd.after_read(rd.after_read_arg);
            if (got == 0)
                break;
        }
        std::string_view avail(rd.buf.get() + rd.pos, rd.len - rd.pos);
        size_t nl = avail.find('\n');
        bool ends = nl != std::string_view::npos;
        size_t n = ends ? nl : avail.size();
        if (!failed) {
            try {
                append_text(line, avail.substr(0, n));
            } catch (const std::bad_alloc &) {
                failed = std::current_exception();
                rd.lost_heredoc = has_heredoc_op(line, last);
                std::string().swap(line);
            }
        }
        if (failed && !rd.lost_heredoc)
            rd.lost_heredoc = has_heredoc_op(avail.substr(0, n), last);
        taken += n + ends;
        rd.pos += n + ends;
        if (ends)
            break;
    }
    if (failed)
        std::rethrow_exception(failed);
    if (rd.error != 0) {
        line.clear();
        return READ_ERROR;
    }
    return taken > 0 ? READ_LINE : READ_END;
}
