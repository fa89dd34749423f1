// Here-documents and the process-wide here-document slot.
//
// The slot holds the duplicate of standard input while a here-document is
// read, -1 at all other times. The SIGINT handler cancels a here-document by
// closing the slot's descriptor and setting the slot to -1; the reader learns
// of it from a read that gives no line while the slot reads -1. Whoever gives
// the slot back sets it to -1 before closing the descriptor, so that the
// descriptor is closed once even when the signal arrives in between.
//
// The body is held in a memory file rather than a pipe, so that a body
// larger than a pipe's capacity cannot block the interpreter before the
// command that reads it has started.

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

const size_t k_chunk = 65536;

// Reading of a body from input that is not a terminal. It never takes a byte
// past the line it hands out for good: on a pipe it reads one byte per read;
// on a seekable input it reads chunks and, when the here-document ends, gives
// back what it read past the last line it handed out (reader_rewind).
struct s_body_reader {
    bool seekable;
    std::string buf;
    size_t pos;
};
using t_body_reader = s_body_reader;

// One read from the descriptor that the slot holds now (the slot is fetched
// anew for every read, as a SIGINT may have closed it). Retried when a signal
// interrupted it; -1 on a failure, 0 at the end of the input.
ssize_t slot_read(char *dst, size_t size) {
    ssize_t got;

    while (true) {
        got = read(*zu_get_heredoc(), dst, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// The next line with its line feed, or the text before the end of the input
// without one; none when nothing could be read.
std::optional<std::string> reader_line(t_body_reader &rd) {
    std::string line;
    size_t nl;
    ssize_t got;
    char c;

    while (true) {
        if (!rd.seekable) {
            got = slot_read(&c, 1);
            if (got <= 0)
                break;
            line.push_back(c);
            if (c == '\n')
                return line;
            continue;
        }
        nl = rd.buf.find('\n', rd.pos);
        if (nl != std::string::npos) {
            line.append(rd.buf, rd.pos, nl + 1 - rd.pos);
            rd.pos = nl + 1;
            return line;
        }
        line.append(rd.buf, rd.pos, std::string::npos);
        rd.buf.resize(k_chunk);
        rd.pos = 0;
        got = slot_read(rd.buf.data(), k_chunk);
        rd.buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (got <= 0)
            break;
    }
    if (line.empty())
        return std::nullopt;
    return line;
}

// Gives the bytes read past the last line handed out back to the input, so
// that the next command line is read from just after that line. The
// duplicate shares its offset with standard input; after a cancel, when the
// duplicate is gone, standard input itself is moved.
void reader_rewind(t_body_reader &rd) {
    size_t extra;
    int fd;

    extra = rd.buf.size() - rd.pos;
    rd.buf.clear();
    rd.pos = 0;
    if (!rd.seekable || extra == 0)
        return;
    fd = *zu_get_heredoc();
    if (fd == -1)
        fd = 0;
    lseek(fd, -static_cast<off_t>(extra), SEEK_CUR);
}

// The next line of the body as read, none at the end of the input or when
// the read failed. On a terminal the line reader of libzux is used.
std::optional<std::string> next_line(bool tty, t_body_reader &rd) {
    if (!tty)
        return reader_line(rd);
    zu_str raw(zu_pull_line(*zu_get_heredoc()));
    if (!raw)
        return std::nullopt;
    return std::string(raw.get());
}

// Writes all of `text` to `fd`; 1 on a failure.
int write_all(int fd, const std::string &text) {
    const char *p;
    size_t left;
    ssize_t done;

    p = text.data();
    left = text.size();
    while (left > 0) {
        done = write(fd, p, left);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        p += done;
        left -= static_cast<size_t>(done);
    }
    return 0;
}

// Sets the slot to -1, then closes the descriptor it held, if any.
void give_back_slot() {
    volatile sig_atomic_t *slot;
    int fd;

    slot = zu_get_heredoc();
    fd = *slot;
    *slot = -1;
    if (fd != -1)
        close(fd);
}

// Reads the lines up to `stop` into `body`. 0 at the delimiter or at the end
// of the input, -1 when a SIGINT cancelled the reading, 1 when `body` could
// not be written.
int read_body(t_data &data, const std::string &stop, int body, t_body_reader &rd, bool tty) {
    std::optional<std::string> line;
    std::optional<std::string> clean;

    while (true) {
        zu_printf("> ");
        line = next_line(tty, rd);
        if (!line)
            return *zu_get_heredoc() == -1 ? -1 : 0;
        if (!line->empty() && line->back() == '\n')
            line->pop_back();
        // the delimiter is compared as typed, before expansion
        if (*line == stop)
            return 0;
        clean = zu_env_filler(data, *line);
        if (!clean)
            continue;
        clean->push_back('\n');
        if (write_all(body, *clean))
            return 1;
    }
}

} // namespace

volatile sig_atomic_t *zu_get_heredoc() {
    static volatile sig_atomic_t heredoc = -1;

    return &heredoc;
}

// Reads a here-document up to the line `stop` (its quotes already removed),
// prompting each line with "> " and expanding each kept line. Returns a
// descriptor that reads the body from its start, or -2 when the reading was
// cancelled by SIGINT or the body could not be stored; nothing is left open
// then. The end of the input before the delimiter ends the body quietly.
int zu_heredoc(t_data &data, const std::string &stop) {
    t_body_reader rd;
    bool tty;
    int body;
    int dup_fd;
    int status;

    body = memfd_create("heredoc", MFD_CLOEXEC);
    if (body < 0)
        return -2;
    dup_fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) {
        close(body);
        return -2;
    }
    tty = isatty(0);
    rd.seekable = !tty && lseek(dup_fd, 0, SEEK_CUR) != -1;
    rd.pos = 0;
    *zu_get_heredoc() = dup_fd;
    try {
        status = read_body(data, stop, body, rd, tty);
    } catch (const std::bad_alloc &) {
        close(body);
        reader_rewind(rd);
        give_back_slot();
        throw;
    }
    reader_rewind(rd);
    give_back_slot();
    if (status != 0 || lseek(body, 0, SEEK_SET) != 0) {
        close(body);
        return -2;
    }
    return body;
}
