// Capturing what code under test writes on descriptors. Nothing here can
// deadlock on a large output: a pipe is emptied by a reader thread while the
// call writes, and descriptors 1 and 2 go to a scratch file in memory.
// Setting up a capture either works or aborts the test program.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace fd_capture {

// Reports why a capture could not be set up and ends the program.
[[noreturn]] inline void fail(const char *what) {
    std::perror(what);
    std::abort();
}

// Everything fd yields from its current offset up to end of file; fd stays open.
inline std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;

    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// While alive, descriptor `target` refers to what `fd` refers to (fd is not
// taken over); stdio is flushed on entry and exit, the old target restored.
struct redirect {
    int target;
    int saved;

    redirect(int target_fd, int fd) : target(target_fd) {
        std::fflush(nullptr);
        saved = fcntl(target, F_DUPFD_CLOEXEC, 3);
        if (saved < 0 || dup2(fd, target) < 0)
            fail("fd_capture: redirect");
    }
    ~redirect() {
        std::fflush(nullptr);
        dup2(saved, target);
        close(saved);
    }
    redirect(const redirect &) = delete;
    redirect &operator=(const redirect &) = delete;
};

// A new in-memory file, open for reading and writing.
inline int open_scratch() {
    const int fd = memfd_create("fd_capture", MFD_CLOEXEC);

    if (fd < 0)
        fail("fd_capture: memfd_create");
    return fd;
}

// While alive, descriptor `target` writes into a scratch file; text() is all
// that was written to it so far, whatever its size.
struct scratch {
    int file;
    redirect to;

    explicit scratch(int target) : file(open_scratch()), to(target, file) {}
    ~scratch() { close(file); }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;

    std::string text() const {
        std::fflush(nullptr);
        std::string text;
        char buf[4096];
        ssize_t n;

        while ((n = pread(file, buf, sizeof(buf), static_cast<off_t>(text.size()))) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

// What a call wrote on the pipe it was handed. `writes` and `largest_write`
// count the reads that collected the bytes: they are the call's own writes
// only in packet mode, where every write() is one packet.
struct piped {
    int result; // what the call returned; 0 for a void call
    std::string bytes;
    size_t writes;
    size_t largest_write;
};

// stream: a plain pipe; packets: a packet-mode pipe, one packet per write().
enum class mode { stream, packets };

// Runs call(fd), fd the write end of a pipe that a reader thread empties
// while the call writes; in packet mode (O_DIRECT) every read is one write.
template <class F>
piped into_pipe(F &&call, mode how = mode::stream) {
    int fds[2];
    piped out{0, "", 0, 0};

    if (pipe2(fds, O_CLOEXEC | (how == mode::packets ? O_DIRECT : 0)) != 0)
        fail("fd_capture: pipe2");
    std::thread reader([&]() {
        char buf[PIPE_BUF]; // a packet holds at most PIPE_BUF bytes
        ssize_t n;

        while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
            out.bytes.append(buf, static_cast<size_t>(n));
            out.writes++;
            if (static_cast<size_t>(n) > out.largest_write)
                out.largest_write = static_cast<size_t>(n);
        }
    });
    if constexpr (std::is_void_v<std::invoke_result_t<F &, int>>)
        call(fds[1]);
    else
        out.result = call(fds[1]);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return out;
}

// What one call wrote: on the descriptor it was handed, and on 1 and 2.
struct outputs {
    int status; // what the call returned
    std::string fd;
    std::string out;
    std::string err;
};

// Runs call(fd), fd the write end of a pipe (into_pipe), with descriptors 1
// and 2 sent into scratch files of their own.
template <class F>
outputs run(F &&call) {
    scratch out(1);
    scratch err(2);
    const piped fd = into_pipe(call);

    return outputs{fd.result, fd.bytes, out.text(), err.text()};
}

// Runs call(fd), fd open on /dev/full (every write fails with ENOSPC), with
// descriptor 2 in a scratch file.
template <class F>
outputs run_full(F &&call) {
    scratch err(2);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);

    if (full < 0)
        fail("fd_capture: /dev/full");
    const int status = call(full);
    close(full);
    return outputs{status, "", "", err.text()};
}

} // namespace fd_capture
