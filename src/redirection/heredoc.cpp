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
// the body is gathered in memory and stored in large writes.
//
// Once a line has been read, its here-document bodies are input that must
// never run as commands, from every kind of input. A body whose
// here-document fails is still read up to its delimiter; so are the bodies
// of the line's here-documents that were never read (zu_heredoc_skip, for
// the drain after the line), also of a line that the syntax check rejected.
// Only a Ctrl-C at a terminal, where the person typing sees it, gives up the
// rest.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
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
    // storage, not output: what is owed (the body's prompts) stays owed
    if (zu_write_store(body.mem.fd, body.pending.data(), body.pending.size()) != 0)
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
    bool held = zu_input_editing();

    s_slot_held() {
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
// unless it is null or storing has failed. True when a Ctrl-C at a terminal
// cancelled it; the lines typed ahead are then dropped.
bool read_body(t_data *data, const std::string *stop, t_body *body) {
    s_slot_held slot;

    while (true) {
        std::optional<std::string> line;
        try {
            line = zu_input_body_line();
        } catch (const std::bad_alloc &) {
            // the line was consumed whole; the body can no longer be kept.
            // Only a line longer than a string's inline room allocates, so
            // the line is taken not to be the delimiter.
            if (body) {
                body->error = ENOMEM;
                drop_pending(*body);
            }
            continue;
        }
        // the line that readline hands back after a Ctrl-C is not the body's
        if (slot.cancelled() || !line || (stop && *line == *stop))
            break;
        if (body && !body->error)
            body_keep(*data, *body, *line);
    }
    if (!slot.release())
        return false;
    zu_input_drop_typed();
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
    if (read_body(&data, &stop, &body))
        return e_heredoc::cancelled;
    // a body cut short by a read error never runs
    if (zu_input_error())
        return e_heredoc::input_failed;
    if (body.error)
        return heredoc_failed(body.error);
    const int stored = body_hand_over(body);
    if (stored == -1)
        return heredoc_failed(errno);
    fd = stored;
    return e_heredoc::ready;
}

bool zu_heredoc_skip(const std::string *stop) {
    return read_body(nullptr, stop, nullptr);
}
