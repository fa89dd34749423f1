#include "execution/execution.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

// Runs the command list in pipeline order: each record gets the pipe to its
// right neighbour before its turn, and the interpreter's copies of its
// descriptors are closed right after it. 1 means that the interpreter must
// stop (exit ran, or a pipe, fork or allocation failed).
int zu_cmds_executor(t_data &data) {
    for (size_t i = 0; i < data.cmds.size(); ++i) {
        t_cmd &cmd = data.cmds[i];
        if (i + 1 < data.cmds.size()) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) == -1)
                return 1;
            zu_add_fd(cmd.fd_out, fds[1]);
            zu_add_fd(data.cmds[i + 1].fd_in, fds[0]);
        }
        if (zu_cmd_executor(data, cmd))
            return 1;
        zu_closer(cmd.fd_in);
        zu_closer(cmd.fd_out);
    }
    return 0;
}

namespace {
// Writes `len` bytes of the capture `mem` from `offset` on to `fd`.
bool copy_out(int mem, off_t offset, off_t len, int fd) {
    char buffer[65536];

    while (len > 0) {
        ssize_t got = pread(mem, buffer, std::min<off_t>(len, sizeof(buffer)), offset);
        if (got <= 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fd, buffer + done, got - done);
            if (put < 0)
                return false;
            done += put;
        }
        offset += got;
        len -= got;
    }
    return true;
}

// Hands a builtin's captured output to its pipe. The reader of that pipe has
// not been started yet, so the interpreter writes only what the pipe takes
// at once; a short-lived writer feeds the rest while the line goes on.
// 1 when that writer cannot be forked.
int hand_over(t_cmd &cmd, int mem, int pipe_fd) {
    off_t size = lseek(mem, 0, SEEK_END);
    if (size <= 0)
        return 0;
    int capacity = fcntl(pipe_fd, F_GETPIPE_SZ);
    off_t now = capacity > 0 ? std::min<off_t>(size, capacity) : 0;
    copy_out(mem, 0, now, pipe_fd);
    if (now == size)
        return 0;
    pid_t pid = fork();
    if (pid == -1)
        return 1;
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        int low = std::min(mem, pipe_fd);
        int high = std::max(mem, pipe_fd);
        close_range(0, low - 1, 0);
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        _exit(copy_out(mem, now, size - now, pipe_fd) ? 0 : 1);
    }
    cmd.writer_pid = pid;
    return 0;
}

// Runs a builtin inside the interpreter. When its output is a pipe, the
// output is captured first and handed over afterwards, so that a builtin
// never blocks on a pipe whose reader has not started, whatever it writes.
// The builtin's status, -1 after exit, or -2 when the hand-over failed.
int run_builtin(t_data &data, t_cmd &cmd) {
    int out = cmd.fd_out[0];
    struct stat st;

    if (out <= 2 || fstat(out, &st) == -1 || !S_ISFIFO(st.st_mode))
        return zu_own_cmd(data, cmd);
    int mem = memfd_create("korvat-builtin", MFD_CLOEXEC);
    if (mem == -1)
        return zu_own_cmd(data, cmd);
    cmd.fd_out[0] = mem;
    int status;
    try {
        status = zu_own_cmd(data, cmd);
    } catch (...) {
        cmd.fd_out[0] = out;
        close(mem);
        throw;
    }
    cmd.fd_out[0] = out;
    if (hand_over(cmd, mem, out))
        status = -2;
    close(mem);
    return status;
}
} // namespace

// One record's turn: a builtin runs here, any other command is started in a
// child with the environment made from the list.
int zu_cmd_executor(t_data &data, t_cmd &cmd) {
    if (cmd.own_cmd) {
        int status = run_builtin(data, cmd);
        if (status < 0)
            return 1;
        data.exit_code = status;
        return zu_gen_exit_code(data);
    }
    std::vector<std::string> strs = env_to_strs(data.env);
    std::vector<char *> env;
    env.reserve(strs.size() + 1);
    for (std::string &str : strs)
        env.push_back(str.data());
    env.push_back(nullptr);
    if (zu_executor(cmd, env.data()))
        return 1;
    return zu_gen_exit_code(data);
}

// Starts one program. A command without a program or without a standard
// descriptor is not started. true when the interpreter must stop: no process
// could be created, or its set-up could not be allocated. The child takes
// slot 1 of each pair first and slot 0 last, so a redirection wins over a
// pipe; every other descriptor of the line is close-on-exec. A program that
// cannot be run is reported here and counts as a child that ended with 126.
bool zu_executor(t_cmd &cmd, char **env) {
    if (cmd.fd_in[0] == -1 || cmd.fd_out[0] == -1 || !cmd.executable)
        return false;
    std::vector<char *> argv;
    argv.reserve(cmd.args.size() + 1);
    for (std::string &arg : cmd.args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return true;
    bool set_up =
        (cmd.fd_in[1] == -1 || posix_spawn_file_actions_adddup2(&actions, cmd.fd_in[1], 0) == 0) &&
        (cmd.fd_out[1] == -1 ||
         posix_spawn_file_actions_adddup2(&actions, cmd.fd_out[1], 1) == 0) &&
        posix_spawn_file_actions_adddup2(&actions, cmd.fd_in[0], 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, cmd.fd_out[0], 1) == 0;
    if (!set_up) {
        posix_spawn_file_actions_destroy(&actions);
        return true;
    }
    pid_t pid;
    const char *path = cmd.executable->c_str();
    int err = posix_spawn(&pid, path, &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (err == EAGAIN || err == ENOMEM)
        return true;
    if (err != 0) {
        zu_eprintf("korvat: permission denied: %s\n", path);
        cmd.start_failure_code = k_status_cannot_run;
        return false;
    }
    cmd.pid = pid;
    return false;
}

// Calls the builtin that the record names, with the arguments after its name
// and slot 0 of its output pair. -1 after exit, whose code is then stored.
int zu_own_cmd(t_data &data, t_cmd &cmd) {
    const char *name = cmd.executable->c_str();
    int fd = cmd.fd_out[0];
    t_args args(cmd.args.begin() + 1, cmd.args.end());

    if (zu_strcmp(name, "pwd") == 0)
        return pwd(fd);
    if (zu_strcmp(name, "env") == 0)
        return print_env(data.env, fd);
    if (zu_strcmp(name, "export") == 0)
        return zu_export(data.env, args, fd);
    if (zu_strcmp(name, "cd") == 0)
        return move_folder(args, fd);
    if (zu_strcmp(name, "unset") == 0)
        return unset(data.env, args, fd);
    if (zu_strcmp(name, "echo") == 0)
        return echo(fd, args);
    data.exit_code = zu_exit(args);
    return -1;
}
