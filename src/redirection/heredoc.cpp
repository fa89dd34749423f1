// Here-documents and the process-wide here-document slot.
//
// The slot says whether a body is being read at a terminal through
// readline: -1 at all other times. A Ctrl-C there gives the body up; the
// SIGINT handler only changes the slot (reading to cancelled) and the reader
// finds out after the line that readline then hands back. Other input is
// never cancelled: a body from it (or from a terminal without readline) is
// read whole, as sent.
//
// A body reaches its command through a pipe when it fits the pipe's
// capacity, which the whole body is written into before the command starts;
// a larger body goes into a memory file, handed over read-only. Either way
// the body is stored in large writes: from input that is not a terminal,
// the lines without a $ go from the reader's buffer to the memory file as
// they stand, and only a line with a $ is expanded into a buffer of the
// body's own, which is reused.
//
// Once a line has been read, its here-document bodies are input that must
// never run as commands, from every kind of input. A body whose
// here-document fails is still read up to its delimiter; so are the bodies
// of the line's here-documents that were never read (zu_heredoc_skip, for
// the drain after the line), also of a line that the syntax check rejected.
// Only a Ctrl-C at a terminal, where the person typing sees it, gives up the
// rest.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "env/env.h"
#include "input/input.h"
#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

// Size of the pieces in which a body larger than a pipe is stored.
const size_t k_store_chunk = 65536;

// A body being read. It stays in `pending` while it fits the pipe; once it
// outgrows it, the pipe is dropped and the text goes into the memory file in
// large writes, straight from the reader's buffer where it can. `error` is
// the errno of the first failure to store it: from then on the body is only
// consumed.
struct s_body {
    zu_fd pipe_rd;
    zu_fd pipe_wr;
    size_t capacity;
    zu_fd mem;
    std::string pending;
    int error;
};
using t_body = s_body;

// Empties `pending`, giving its memory back.
void drop_pending(t_body &body) {
    std::string().swap(body.pending);
}

// Gives the body up after a failure to store it, whose errno is `err`.
void body_lost(t_body &body, int err) {
    body.error = err;
    drop_pending(body);
}

// Drops the pipe for the memory file, which the body has outgrown. False
// (the body lost) when the file cannot be made.
bool to_memory_file(t_body &body) {
    close(body.pipe_rd.release());
    close(body.pipe_wr.release());
    body.mem.fd = memfd_create("heredoc", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (body.mem.fd == -1) {
        body_lost(body, errno);
        return false;
    }
    return true;
}

// Writes what is pending, then `text`, to the memory file.
void write_out(t_body &body, std::string_view text) {
    iovec parts[2] = {{body.pending.data(), body.pending.size()},
                      {const_cast<char *>(text.data()), text.size()}};

    // storage, not output: what is owed (the body's prompts) stays owed
    if (zu_writev_all(body.mem.fd, parts, 2) != 0)
        body_lost(body, errno);
    else
        body.pending.clear();
}

// Makes room in `pending` for `more` bytes while the body fits the pipe.
// Once past its first lines, a body's buffer grows to the pipe's capacity at
// once: a body that size is then neither copied while it grows nor are its
// fresh pages touched again, and a short one never asks for that much.
void pending_room(t_body &body, size_t more) {
    constexpr size_t k_first_lines = 4096;
    const size_t size = body.pending.size() + more;

    if (size > body.pending.capacity() && size > k_first_lines && size <= body.capacity)
        body.pending.reserve(body.capacity);
}

// Adds `text`, whole lines as they go into the body, where it belongs: kept
// while the body fits the pipe; in the memory file, with what is pending,
// once that makes a large piece; else pending.
void body_put(t_body &body, std::string_view text) {
    if (body.error)
        return;
    const size_t size = body.pending.size() + text.size();
    try {
        if (body.mem.fd == -1 && size <= body.capacity) {
            pending_room(body, text.size());
            body.pending.append(text);
            return;
        }
        // a large piece of text is written as it stands, with what is
        // pending
        if (body.mem.fd != -1 && size < k_store_chunk && text.size() < k_store_chunk / 16) {
            body.pending.append(text);
            return;
        }
    } catch (const std::bad_alloc &) {
        body_lost(body, ENOMEM);
        return;
    }
    if (body.mem.fd == -1 && !to_memory_file(body))
        return;
    write_out(body, text);
}

// Stores what is pending once the body outgrows the pipe, or once a large
// piece has gathered in the memory file's case.
void pending_settle(t_body &body) {
    if (body.mem.fd == -1 ? body.pending.size() <= body.capacity
                          : body.pending.size() < k_store_chunk)
        return;
    if (body.mem.fd == -1 && !to_memory_file(body))
        return;
    write_out(body, std::string_view());
}

// Expands one kept line into the body (a line without a $ is its own
// expansion), followed by a line feed; a line whose expansion fails is left
// out. A failed allocation fails the body, not the interpreter: the rest of
// the body is still consumed.
void body_keep(t_data &data, t_body &body, std::string_view line) {
    if (body.error)
        return;
    std::string &pending = body.pending;
    const size_t before = pending.size();
    try {
        pending_room(body, line.size() + 1);
        if (line.find('$') == std::string_view::npos) {
            pending.append(line);
        } else {
            e_quote state = QUOTE_NONE;
            if (!zu_env_fill_append(data.env, data.exit_code_str.get(), line, state, pending)) {
                pending.resize(before);
                return;
            }
        }
        pending.push_back('\n');
    } catch (const std::bad_alloc &) {
        body_lost(body, ENOMEM);
        return;
    }
    pending_settle(body);
}

// ----------------------------------------------------- runs of body lines
//
// A run is whole lines, each with its line feed, without a NUL byte, as the
// reader holds them. Its lines are looked at in large strides rather than
// one by one: where the delimiter line is, how many lines come before it,
// and which lines have a $.

// Sixteen bytes at a time, in the vector registers every target has.
using t_bytes16 = unsigned char __attribute__((vector_size(16)));

t_bytes16 load16(const char *p) {
    t_bytes16 v;

    std::memcpy(&v, p, sizeof(v));
    return v;
}

bool any16(t_bytes16 v) {
    uint64_t half[2];

    std::memcpy(half, &v, sizeof(half));
    return (half[0] | half[1]) != 0;
}

// The number of line feeds in [p, end).
size_t count_lines(const char *p, const char *end) {
    size_t lines = 0;

    while (end - p >= 64) {
        // each lane counts up to 252, then the lanes are added up
        t_bytes16 lanes = {};
        const size_t strides = std::min<size_t>(static_cast<size_t>(end - p) / 64, 63);
        for (size_t k = 0; k < strides; k++, p += 64)
            lanes -= (load16(p) == '\n') + (load16(p + 16) == '\n') + (load16(p + 32) == '\n') +
                     (load16(p + 48) == '\n');
        uint64_t half[2];
        std::memcpy(half, &lanes, sizeof(half));
        const uint64_t even = 0x00ff00ff00ff00ffULL;
        const uint64_t sums =
            (half[0] & even) + (half[0] >> 8 & even) + (half[1] & even) + (half[1] >> 8 & even);
        lines += (sums * 0x0001000100010001ULL) >> 48;
    }
    for (; p < end; p++)
        lines += *p == '\n';
    return lines;
}

// Whether the line at `p` (a line start in a run that ends at `end`) is
// `stop`.
bool is_stop_line(const char *p, const char *end, std::string_view stop) {
    return static_cast<size_t>(end - p) > stop.size() && p[stop.size()] == '\n' &&
           std::memcmp(p, stop.data(), stop.size()) == 0;
}

// The first line start after a line feed in [p, end) whose first byte is
// `first`, or end; 16 bytes at a time.
const char *next_line_starting(const char *p, const char *end, char first) {
    const auto c = static_cast<unsigned char>(first);

    while (end - p >= 65) {
        t_bytes16 hit = {};
        for (int k = 0; k < 64; k += 16)
            hit |= (load16(p + k) == '\n') & (load16(p + k + 1) == c);
        if (any16(hit))
            break;
        p += 64;
    }
    for (; end - p >= 2; p++)
        if (p[0] == '\n' && p[1] == first)
            return p + 1;
    return end;
}

// The start of the first line of the run [from, end) that is `stop`, or
// end. A line is found by its first byte: where that byte is rare in the
// body, memchr leaps to the few places it stands; where it comes often, the
// line starts are looked at in strides instead.
const char *find_stop_line(const char *from, const char *end, std::string_view stop) {
    // the empty delimiter is an empty line, which starts with its line feed
    const char first = stop.empty() ? '\n' : stop[0];
    const char *p = from;
    size_t misses = 0;

    if (is_stop_line(from, end, stop))
        return from;
    while (misses * 64 <= static_cast<size_t>(p - from) + 4096) {
        const void *hit = std::memchr(p, first, static_cast<size_t>(end - p));
        if (!hit)
            return end;
        const char *q = static_cast<const char *>(hit);
        if (q > from && q[-1] == '\n' && is_stop_line(q, end, stop))
            return q;
        p = q + 1;
        misses++;
    }
    // (p is past a byte that was not a line start's, or not the
    // delimiter's: the search goes on from the byte before it)
    for (const char *q = p - 1; (q = next_line_starting(q, end, first)) != end;)
        if (is_stop_line(q, end, stop))
            return q;
    return end;
}

// How a run of body lines ended: `bytes` and `lines` taken (the delimiter
// line's included), and whether the delimiter ended it.
struct s_run_end {
    size_t bytes;
    size_t lines;
    bool stopped;
};

// Takes the lines of `run` up to the line `stop` (null: none), keeping them
// in `body` unless it is null or storing has failed: the lines without a $
// between two with one are stored as they stand, in one piece, and each
// line with a $ is expanded.
s_run_end take_run(t_data *data, const std::string *stop, t_body *body, std::string_view run) {
    const char *const first = run.data();
    const char *const end = first + run.size();
    // (a delimiter with a line feed in it, which only a terminal can give,
    // is no line)
    const bool stoppable = stop && stop->find('\n') == std::string::npos;
    const char *const limit = stoppable ? find_stop_line(first, end, *stop) : end;
    const bool stopped = limit != end;
    const size_t lines = count_lines(first, limit) + stopped;
    const size_t bytes =
        stopped ? static_cast<size_t>(limit - first) + stop->size() + 1 : run.size();

    if (!body || body->error)
        return {bytes, lines, stopped};
    // the lines from `kept` on are still to be stored
    const char *kept = first;
    while (const void *hit = std::memchr(kept, '$', static_cast<size_t>(limit - kept))) {
        const char *dollar = static_cast<const char *>(hit);
        const void *before = memrchr(kept, '\n', static_cast<size_t>(dollar - kept));
        const char *line = before ? static_cast<const char *>(before) + 1 : kept;
        const char *nl = static_cast<const char *>(
            std::memchr(dollar, '\n', static_cast<size_t>(limit - dollar)));
        if (line > kept)
            body_put(*body, std::string_view(kept, static_cast<size_t>(line - kept)));
        body_keep(*data, *body, std::string_view(line, static_cast<size_t>(nl - line)));
        kept = nl + 1;
    }
    body_put(*body, std::string_view(kept, static_cast<size_t>(limit - kept)));
    return {bytes, lines, stopped};
}

// The descriptor that the command reads the body from, at its start: the
// pipe's read end, or the memory file opened anew for reading only (sealed
// against any change where /proc is missing). -1 with errno on a failure.
int body_hand_over(t_body &body) {
    if (body.mem.fd == -1) {
        // the pipe is empty and the body fits it: this write does not block
        if (zu_write_all(body.pipe_wr.fd, body.pending.data(), body.pending.size()) != 0)
            return -1;
        return body.pipe_rd.release();
    }
    if (!body.error && !body.pending.empty())
        write_out(body, std::string_view());
    if (body.error) {
        errno = body.error;
        return -1;
    }
    std::string path = "/proc/self/fd/" + std::to_string(body.mem.fd);
    int fd = zu_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd != -1)
        return fd;
    if (fcntl(body.mem.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
            -1 ||
        lseek(body.mem.fd, 0, SEEK_SET) != 0)
        return -1;
    return body.mem.release();
}

// While alive where readline reads the terminal, the slot says that a body
// is being read (without readline a Ctrl-C changes nothing that is read,
// as for other input).
// cancelled(): a Ctrl-C has given it up. release() makes the slot idle
// again and tells the same once more, so that a Ctrl-C that came after the
// last line still counts.
struct s_slot_held {
    bool held;

    explicit s_slot_held(const t_input_state &in) : held(zu_input_editing(in)) {
        if (held)
            zu_get_heredoc()->store(k_heredoc_reading);
    }
    s_slot_held(const s_slot_held &) = delete;
    s_slot_held &operator=(const s_slot_held &) = delete;
    ~s_slot_held() { release(); }
    bool cancelled() const { return held && zu_get_heredoc()->load() == k_heredoc_cancelled; }
    bool release() {
        if (!held)
            return false;
        held = false;
        return zu_get_heredoc()->exchange(k_heredoc_idle) == k_heredoc_cancelled;
    }
};

// Reads the lines of a body up to `stop` (compared as read, before
// expansion; null: up to the end of input), keeping each one in `body`
// unless it is null or storing has failed. From input that is not a
// terminal the lines are taken in runs, as many as the reader holds whole;
// a line that the reader does not hold whole is read by itself. True when a
// Ctrl-C at a terminal cancelled it; the lines typed ahead are then dropped.
bool read_body(t_input_state &in, t_data *data, const std::string *stop, t_body *body) {
    s_slot_held slot(in);
    std::string line;

    while (true) {
        const std::string_view run = zu_input_body_run(in);
        if (!run.empty()) {
            const s_run_end got = take_run(data, stop, body, run);
            zu_input_body_take(in, got.bytes, got.lines);
            if (got.stopped)
                break;
            continue;
        }
        bool read = false;
        try {
            read = zu_input_body_line(in, line);
        } catch (const std::bad_alloc &) {
            // the line was consumed whole; the body can no longer be kept.
            // Only a line longer than the ones before it allocates, so the
            // line is taken not to be the delimiter.
            if (body)
                body_lost(*body, ENOMEM);
            continue;
        }
        // the line that readline hands back after a Ctrl-C is not the body's
        if (slot.cancelled() || !read || (stop && line == *stop))
            break;
        if (body)
            body_keep(*data, *body, line);
    }
    if (!slot.release())
        return false;
    zu_input_drop_typed(in);
    return true;
}

// Fails the here-document after a failure of the system: the message names
// the cause; the line fails (its exit code, 1, is its driver's to set).
e_heredoc heredoc_failed(int err) {
    if (err == ENOMEM)
        zu_eprintf("korvat: malloc failed\n");
    else
        zu_eprintf("korvat: here-document: %s\n", strerror(err));
    return e_heredoc::not_stored;
}

} // namespace

std::atomic<int> *zu_get_heredoc() {
    static std::atomic<int> heredoc{k_heredoc_idle};

    return &heredoc;
}

bool zu_heredoc_cancel() {
    int reading = k_heredoc_reading;

    return zu_get_heredoc()->compare_exchange_strong(reading, k_heredoc_cancelled);
}

e_heredoc zu_heredoc(t_data &data, const std::string &stop, int &fd) {
    t_body body{};
    int fds[2];

    if (pipe2(fds, O_CLOEXEC) == -1) {
        body.error = errno;
    } else {
        body.pipe_rd.fd = fds[0];
        body.pipe_wr.fd = fds[1];
        int size = fcntl(fds[1], F_GETPIPE_SZ);
        body.capacity = size > 0 ? static_cast<size_t>(size) : 4096;
    }
    if (read_body(*data.input, &data, &stop, &body))
        return e_heredoc::cancelled;
    // a body cut short by a read error never runs
    if (zu_input_error(*data.input))
        return e_heredoc::input_failed;
    if (body.error)
        return heredoc_failed(body.error);
    const int stored = body_hand_over(body);
    if (stored == -1)
        return heredoc_failed(errno);
    fd = stored;
    return e_heredoc::ready;
}

bool zu_heredoc_skip(t_input_state &in, const std::string *stop) {
    return read_body(in, nullptr, stop, nullptr);
}
