// Here-documents and the process-wide here-document slot.
//
// The slot holds a duplicate of standard input while a here-document is
// read, -1 at all other times. The SIGINT handler cancels a here-document by
// taking the slot's descriptor (leaving -1) and closing it; the reader learns
// of it by finding -1 there after a line. Whoever takes the descriptor out of
// the slot does so with one atomic exchange, so it is closed exactly once.
//
// A body reaches its command through a pipe when it fits the pipe's
// capacity, which the whole body is written into before the command starts;
// a larger body goes into a memory file, handed over read-only. Either way
// the body is gathered in memory and stored in large writes.
//
// Once a line has been read, its here-document bodies are input that must
// never run as commands. From input that is not a terminal, a body whose
// here-document fails or is cancelled is still consumed up to its delimiter,
// and so are the bodies of the line's later here-documents that the parser
// never reached (zu_heredoc_drain). At a terminal the person typing sees the
// failure and nothing is consumed on their behalf.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "env/env.h"
#include "input/input.h"
#include "libzux/libzux.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// Size of the pieces in which a body larger than a pipe is stored.
const size_t k_store_chunk = 65536;

// The here-documents of the line being run, from input that is not a
// terminal: their delimiters, worked out from the line as the driver will
// prepare it; how many the parser has started; whether one of them failed.
struct s_line_heredocs {
    std::vector<std::string> stops;
    size_t started;
    bool failed;
};
s_line_heredocs g_line;

// A body being read. It stays in `pending` while it fits the pipe; once it
// outgrows it, the pipe is dropped and the text goes into the memory file in
// large writes. `error` is the errno of the first failure to store it: from
// then on the body is only consumed.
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

// Stores what is pending where it belongs: kept while it fits the pipe,
// otherwise written to the memory file once a large piece has gathered, or
// whatever there is when `all`.
void body_store(t_body &body, bool all) {
    if (body.error) {
        drop_pending(body);
        return;
    }
    if (body.mem.fd == -1) {
        if (body.pending.size() <= body.capacity)
            return;
        close(body.pipe_rd.release());
        close(body.pipe_wr.release());
        body.mem.fd = memfd_create("heredoc", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (body.mem.fd == -1) {
            body.error = errno;
            drop_pending(body);
            return;
        }
    }
    if (!all && body.pending.size() < k_store_chunk)
        return;
    if (zu_write_all(body.mem.fd, body.pending.data(), body.pending.size()) != 0)
        body.error = errno;
    body.pending.clear();
}

// Appends `text` and a line feed to what is pending. Once past its first
// lines, a body's buffer grows to the pipe's capacity at once: a body that
// size is then neither copied while it grows nor are its fresh pages touched
// again, and a short one never asks for that much.
void pending_add(t_body &body, std::string_view text) {
    constexpr size_t k_first_lines = 4096;
    std::string &pending = body.pending;
    const size_t size = pending.size() + text.size() + 1;

    if (size > pending.capacity() && size > k_first_lines && size <= body.capacity)
        pending.reserve(body.capacity);
    pending.append(text);
    pending.push_back('\n');
}

// Expands one kept line into the body (a line without a $ is its own
// expansion). A failed allocation fails the body, not the interpreter: the
// rest of the body is still consumed.
void body_keep(t_data &data, t_body &body, const std::string &line) {
    try {
        if (line.find('$') == std::string::npos) {
            pending_add(body, line);
        } else {
            std::optional<std::string> clean =
                zu_env_filler(data.env, data.exit_code_str.get(), line);
            if (!clean)
                return;
            pending_add(body, *clean);
        }
    } catch (const std::bad_alloc &) {
        body.error = ENOMEM;
        drop_pending(body);
        return;
    }
    body_store(body, false);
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
    body_store(body, true);
    if (body.error) {
        errno = body.error;
        return -1;
    }
    std::string path = "/proc/self/fd/" + std::to_string(body.mem.fd);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd != -1)
        return fd;
    if (fcntl(body.mem.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
            -1 ||
        lseek(body.mem.fd, 0, SEEK_SET) != 0)
        return -1;
    return body.mem.release();
}

// While alive, a here-document is read; at its end, whichever way it ends,
// the "> " prompts owed for its lines are written.
struct s_prompts_owed {
    s_prompts_owed() = default;
    s_prompts_owed(const s_prompts_owed &) = delete;
    s_prompts_owed &operator=(const s_prompts_owed &) = delete;
    ~s_prompts_owed() { zu_input_flush_prompts(); }
};

// The slot set to -1; the descriptor it held, if any, closed.
void give_back_slot() {
    int fd = zu_get_heredoc()->exchange(-1);

    if (fd != -1)
        close(fd);
}

// Reads the lines of a body up to `stop` (compared as read, before
// expansion), keeping each one unless the body already failed or was
// cancelled. `slotted` says whether the slot holds this here-document, so
// that -1 there means a SIGINT cancelled it. True when cancelled.
bool read_body(t_data &data, const std::string &stop, t_body &body, bool slotted) {
    bool cancelled = false;

    while (true) {
        std::optional<std::string> line;
        try {
            line = zu_input_body_line();
        } catch (const std::bad_alloc &) {
            // the line was consumed whole; the body can no longer be kept.
            // Only a line longer than a string's inline room allocates, so
            // the line is taken not to be the delimiter.
            body.error = ENOMEM;
            drop_pending(body);
            continue;
        }
        if (slotted && !cancelled && zu_get_heredoc()->load() == -1) {
            cancelled = true;
            // at a terminal the person typing gives the body up at once
            if (zu_input_terminal())
                return true;
        }
        if (!line || *line == stop)
            return cancelled;
        if (!cancelled && !body.error)
            body_keep(data, body, *line);
    }
}

// Fails the here-document after a failure of the system: the message names
// the cause, the line fails with exit code 1.
int heredoc_failed(t_data &data, int err) {
    zu_input_flush_prompts();
    if (err == ENOMEM)
        zu_eprintf("korvat: malloc failed\n");
    else
        zu_eprintf("korvat: here-document: %s\n", strerror(err));
    data.exit_code = 1;
    g_line.failed = true;
    return k_heredoc_failed;
}

// Consumes a body up to `stop` (or the end of input) and keeps nothing.
void skip_body(const std::string &stop) {
    while (true) {
        std::optional<std::string> line;
        try {
            line = zu_input_body_line();
        } catch (const std::bad_alloc &) {
            continue; // consumed whole, and too long to be the delimiter
        }
        if (!line || *line == stop)
            return;
    }
}

// The delimiters of the here-documents of a prepared line, in the order in
// which the parser meets them: every word "<<" of a piece (as split, before
// quote removal) with a word after it, whose quotes are then removed.
std::vector<std::string> heredoc_stops(const std::string &line) {
    std::vector<std::string> stops;

    for (const std::string &piece : zu_split_quoted(line, '|')) {
        std::vector<std::string> words = zu_split_quoted(piece, ' ');
        for (size_t i = 0; i + 1 < words.size(); i++) {
            if (words[i] != "<<")
                continue;
            std::string stop = words[i + 1];
            stops.push_back(zu_quote_remover(stop));
        }
    }
    return stops;
}

} // namespace

std::atomic<int> *zu_get_heredoc() {
    static std::atomic<int> heredoc{-1};

    return &heredoc;
}

int zu_heredoc(t_data &data, const std::string &stop) {
    s_prompts_owed prompts;
    t_body body{};
    int fds[2];
    int dup_fd = -1;
    bool cancelled;

    g_line.started++;
    if (pipe2(fds, O_CLOEXEC) == -1) {
        body.error = errno;
    } else {
        body.pipe_rd.fd = fds[0];
        body.pipe_wr.fd = fds[1];
        int size = fcntl(fds[1], F_GETPIPE_SZ);
        body.capacity = size > 0 ? static_cast<size_t>(size) : 4096;
        dup_fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (dup_fd == -1)
            body.error = errno;
    }
    // at a terminal nothing has been typed yet: fail before the body
    if (body.error && zu_input_terminal())
        return heredoc_failed(data, body.error);
    zu_get_heredoc()->store(dup_fd);
    try {
        cancelled = read_body(data, stop, body, dup_fd != -1);
    } catch (...) {
        give_back_slot();
        throw;
    }
    give_back_slot();
    if (cancelled) {
        g_line.failed = true;
        return k_heredoc_failed;
    }
    if (body.error)
        return heredoc_failed(data, body.error);
    int fd = body_hand_over(body);
    if (fd == -1)
        return heredoc_failed(data, errno);
    return fd;
}

void zu_heredoc_line_start(const std::string &prepared) {
    g_line.stops.clear();
    g_line.started = 0;
    g_line.failed = false;
    if (zu_input_terminal() || prepared.find("<<") == std::string::npos)
        return;
    try {
        g_line.stops = heredoc_stops(prepared);
    } catch (const std::bad_alloc &) {
        g_line.stops.clear();
    }
}

void zu_heredoc_drain() {
    if (g_line.started < g_line.stops.size()) {
        s_prompts_owed prompts;
        for (size_t i = g_line.started; i < g_line.stops.size(); i++)
            skip_body(g_line.stops[i]);
    }
    g_line.stops.clear();
    g_line.started = 0;
}
