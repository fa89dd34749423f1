#include "execution/execution.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "execution/builtin_table.h"
#include "execution/spawn.h"
#include "libzux/libzux.h"
#include "signals/signals.h"
#include "utils/utils.h"

namespace {
// After a failure that stops the interpreter: its message, and status 1.
e_exec stop_for(t_data &data, const char *what, int err) {
    zu_eprintf("korvat: %s: %s\n", what, strerror(err));
    zu_set_exit_code(data, 1);
    return e_exec::run_failed;
}

// Closes the interpreter's copies of the descriptors of the records from
// `first` on, which a failed line never reaches.
void give_up_from(t_data &data, size_t first) {
    for (size_t i = first; i < data.cmds.size(); ++i) {
        zu_closer(data.cmds[i].fd_in);
        zu_closer(data.cmds[i].fd_out);
    }
}
} // namespace

e_exec zu_cmds_executor(t_data &data) {
    const bool beside = data.cmds.size() > 1 && zu_spawn_copy_pays();
    for (size_t i = 0; i < data.cmds.size(); ++i) {
        t_cmd &cmd = data.cmds[i];
        cmd.beside = beside;
        if (i + 1 < data.cmds.size()) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) == -1)
                return stop_for(data, "pipe", errno);
            zu_add_fd(cmd.fd_out, fds[1]);
            zu_add_fd(data.cmds[i + 1].fd_in, fds[0]);
        }
        const e_exec result = zu_cmd_executor(data, cmd);
        if (result == e_exec::line_failed)
            give_up_from(data, i);
        if (result != e_exec::next)
            return result;
        zu_closer(cmd.fd_in);
        zu_closer(cmd.fd_out);
    }
    return e_exec::next;
}

namespace {
constexpr size_t k_copy_size = 65536;

// The buffer of copy_out, made at its first use and not filled. Not on the
// stack, which may be small (a stack limit of 64 KiB), nor among korvat's
// static data, whose pages every start of korvat would fault in.
char *copy_buffer() {
    static std::unique_ptr<char[]> buffer;

    if (!buffer)
        buffer = std::make_unique_for_overwrite<char[]>(k_copy_size);
    return buffer.get();
}

// Writes `len` bytes of the capture `mem` from `offset` on to `fd` through
// `buffer` (copy_buffer's): 0, or 1 when a read or a write failed.
int copy_out(char *buffer, int mem, off_t offset, off_t len, int fd) {
    while (len > 0) {
        ssize_t got =
            pread(mem, buffer, static_cast<size_t>(std::min<off_t>(len, k_copy_size)), offset);
        if (got <= 0 || zu_write_all(fd, buffer, static_cast<size_t>(got)) == -1)
            return 1;
        offset += got;
        len -= got;
    }
    return 0;
}

// Hands a builtin's captured output to its pipe. The reader of that pipe has
// not been started yet, so the interpreter writes only what the pipe takes
// at once; a short-lived writer feeds the rest while the line goes on.
// 0; 1 (after the message) when that writer cannot be forked.
int hand_over(t_cmd &cmd, int mem, int pipe_fd) {
    off_t size = lseek(mem, 0, SEEK_END);
    if (size <= 0)
        return 0;
    int capacity = fcntl(pipe_fd, F_GETPIPE_SZ);
    off_t now = capacity > 0 ? std::min<off_t>(size, capacity) : 0;
    // made before the fork: the writer allocates nothing
    char *buffer = copy_buffer();
    copy_out(buffer, mem, 0, now, pipe_fd);
    if (now == size)
        return 0;
    pid_t pid = zu_spawn_fork();
    if (pid == -1) {
        zu_eprintf("korvat: fork: %s\n", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        int low = std::min(mem, pipe_fd);
        int high = std::max(mem, pipe_fd);
        close_range(0, low - 1, 0);
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        // its status is copy_out's: 0, or 1 when the rest did not go out
        _exit(copy_out(buffer, mem, now, size - now, pipe_fd));
    }
    cmd.writer_pid = pid;
    return 0;
}

// Whether a write went past the file-size limit since the capture's signal
// (the file-size signal) was blocked: the kernel then leaves it pending (and
// fails the write). Takes the signal, so that nothing is left to deliver.
bool take_file_size_signal() {
    const sigset_t capture = zu_signals_set(AROUND_CAPTURE);
    sigset_t pending;
    const timespec now{};

    if (sigpending(&pending) == -1 || sigandset(&pending, &pending, &capture) == -1 ||
        sigisemptyset(&pending))
        return false;
    sigtimedwait(&capture, nullptr, &now);
    return true;
}

// While a builtin writes into its capture: the capture in the output slot and
// the capture's signal blocked, so that a capture beyond the file-size limit
// shows. Puts the pipe end and the signal mask back however the builtin
// ends.
struct s_capture {
    t_cmd &cmd;
    int pipe_fd;
    sigset_t mask;

    s_capture(t_cmd &c, int mem) : cmd(c), pipe_fd(c.fd_out[0]) {
        const sigset_t capture = zu_signals_set(AROUND_CAPTURE);
        sigprocmask(SIG_BLOCK, &capture, &mask);
        cmd.fd_out[0] = mem;
    }
    s_capture(const s_capture &) = delete;
    s_capture &operator=(const s_capture &) = delete;
    ~s_capture() {
        cmd.fd_out[0] = pipe_fd;
        take_file_size_signal();
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
};

// Runs a builtin inside the interpreter. When its output is a pipe, the
// output is captured in a memory file first and handed over afterwards, so
// that a builtin never blocks on a pipe whose reader has not started,
// whatever it writes. How the turn ended; a stop or a failed line after its
// message, with status 1.
t_builtin_run run_builtin(t_data &data, t_cmd &cmd) {
    int out = cmd.fd_out[0];
    struct stat st;

    if (out <= 2 || fstat(out, &st) == -1 || !S_ISFIFO(st.st_mode))
        return zu_own_cmd(data, cmd);
    const char *name = cmd.executable->c_str();
    zu_fd mem(memfd_create("korvat-builtin", MFD_CLOEXEC));
    if (mem.fd == -1) {
        zu_eprintf("korvat: %s: %s\n", name, strerror(errno));
        return {e_builtin_end::line_failed, 1};
    }
    t_builtin_run run;
    bool overflowed;
    {
        s_capture capture(cmd, mem.fd);
        run = zu_own_cmd(data, cmd);
        overflowed = take_file_size_signal();
    }
    if (run.end == e_builtin_end::exit)
        return run;
    if (overflowed) {
        // a builtin that failed has named its write error itself
        if (run.status == 0)
            zu_eprintf("korvat: %s: %s\n", name, strerror(EFBIG));
        return {e_builtin_end::line_failed, 1};
    }
    if (hand_over(cmd, mem.fd, out))
        return {e_builtin_end::stop, 1};
    return run;
}

// Makes the exit-code text after a record's turn; a failure stops.
e_exec refresh(t_data &data) {
    if (zu_gen_exit_code(data)) {
        zu_set_exit_code(data, 1);
        return e_exec::no_status_text;
    }
    return e_exec::next;
}

// How a builtin's turn ended, for the line.
e_exec builtin_end(e_builtin_end end) {
    switch (end) {
    case e_builtin_end::status:
        return e_exec::next;
    case e_builtin_end::exit:
        return e_exec::exit_ran;
    case e_builtin_end::stop:
        return e_exec::run_failed;
    case e_builtin_end::line_failed:
        return e_exec::line_failed;
    }
    return e_exec::run_failed;
}
} // namespace

e_exec zu_cmd_executor(t_data &data, t_cmd &cmd) {
    if (cmd.own_cmd) {
        const t_builtin_run run = run_builtin(data, cmd);
        zu_set_exit_code(data, run.status);
        const e_exec ended = builtin_end(run.end);
        return ended == e_exec::next ? refresh(data) : ended;
    }
    if (zu_executor(cmd, zu_child_env(data.env))) {
        zu_set_exit_code(data, 1);
        return e_exec::run_failed;
    }
    return refresh(data);
}

namespace {
// The argument vector of the record's program, pointing into its words. Its
// storage is kept from start to start: the exec (or the copy of a child
// that runs beside others) has taken the vector before the next start, and
// a start allocates for it only when it is the longest so far.
char *const *argv_of(t_cmd &cmd) {
    static std::vector<char *> argv;

    argv.clear();
    for (std::string &arg : cmd.args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv.data();
}

// What a start of the record's program needs.
t_spawn spawn_of(t_cmd &cmd, char **env) {
    return t_spawn{
        .path = cmd.executable->c_str(),
        .argv = argv_of(cmd),
        .envp = env,
        .in = {cmd.fd_in[0], cmd.fd_in[1]},
        .out = {cmd.fd_out[0], cmd.fd_out[1]},
        .failure_status = zu_start_failure_code(START_EXEC_FAILED),
        .beside = cmd.beside,
    };
}
} // namespace

bool zu_cmd_starts_program(const t_cmd &cmd) {
    return !cmd.own_cmd && cmd.executable && cmd.fd_in[0] != -1 && cmd.fd_out[0] != -1;
}

int zu_executor(t_cmd &cmd, char **env) {
    if (!zu_cmd_starts_program(cmd))
        return 0;
    const t_spawn spawn = spawn_of(cmd, env);
    pid_t pid = -1;
    int err;
    const e_spawn started = zu_spawn(spawn, pid, err);
    if (started == e_spawn::no_process) {
        zu_eprintf("korvat: fork: %s\n", strerror(err));
        return 1;
    }
    if (started == e_spawn::not_started) {
        // the child has said why
        cmd.start_failure_code = spawn.failure_status;
        return 0;
    }
    cmd.pid = pid;
    return 0;
}

e_exec zu_cmd_in_place(t_data &data, t_cmd &cmd) {
    const t_spawn spawn = spawn_of(cmd, zu_child_env(data.env));
    zu_spawn_in_place(spawn);
    zu_set_exit_code(data, spawn.failure_status);
    return e_exec::run_failed;
}

t_builtin_run zu_own_cmd(t_data &data, t_cmd &cmd) {
    const t_builtin &builtin = *cmd.own_cmd;
    const int status =
        builtin.run(data, t_args(cmd.args.begin() + 1, cmd.args.end()), cmd.fd_out[0]);

    return {builtin.ends ? e_builtin_end::exit : e_builtin_end::status, status};
}
