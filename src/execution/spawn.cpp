#include "execution/spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libzux/libzux.h"
#include "signals/signals.h"

// Programs are started with clone(CLONE_VM | CLONE_VFORK): the child runs on
// a stack of its own inside the parent's memory until its exec, so nothing
// is copied, and the parent sleeps until the exec has happened or failed.
// The parent's sleep covers everything the child does, so the child does as
// little as it can: the descriptor moves, and a handler for each signal that
// the signal table says it resets. Nothing is blocked around the start: the
// program inherits the interpreter's mask as it is, and a handler of
// korvat's that runs in the child finds out (zu_spawn_signal_in_child). A
// caught signal needs no work at all, because the exec resets it to its
// default action.

namespace {

// The signals the child resets before its exec, in the mode that runs.
t_signal_list g_resets = zu_signals_child(true);

// The child's stack. One suffices: the parent is single-threaded and sleeps
// while its child uses it. The child makes a few system calls only.
alignas(64) char g_child_stack[64 * 1024];

// The interpreter's process id, to tell a child's handler apart from the
// interpreter's; 0 before the first start.
std::atomic<pid_t> g_interpreter_pid{0};

// Whether each child must close the descriptors from 3 up itself: until
// zu_spawn_start has marked the inherited ones close-on-exec.
bool g_close_in_child = true;

struct s_child {
    const t_spawn *spawn;
    int err; // written by the child when it cannot go on
};

// The child's handler for a signal it resets, until its exec.
__attribute__((no_sanitize_address)) void until_exec(int sig) {
    (void)sig;
}

// Runs in the child, in the parent's memory: only system calls, no
// allocation. Its errno is the sleeping parent's.
__attribute__((no_sanitize_address)) int child_main(void *arg) {
    s_child &child = *static_cast<s_child *>(arg);
    const t_spawn &spawn = *child.spawn;

    // (putting 0 onto 0 would change nothing, so it is left out)
    if ((spawn.in[1] != -1 && dup2(spawn.in[1], 0) == -1) ||
        (spawn.out[1] != -1 && dup2(spawn.out[1], 1) == -1) ||
        (spawn.in[0] != 0 && dup2(spawn.in[0], 0) == -1) ||
        (spawn.out[0] != 1 && dup2(spawn.out[0], 1) == -1)) {
        child.err = errno;
        _exit(127);
    }
    if (g_close_in_child)
        close_range(3, ~0U, 0);
    struct sigaction caught {};
    caught.sa_handler = until_exec;
    for (size_t i = 0; i < g_resets.count; i++)
        sigaction(g_resets.sig[i], &caught, nullptr);
    execve(spawn.path, spawn.argv, spawn.envp);
    child.err = errno;
    _exit(127);
}

} // namespace

void zu_spawn_start(bool prompt) {
    g_resets = zu_signals_child(prompt);
    g_interpreter_pid.store(getpid());
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        g_close_in_child = false;
}

pid_t zu_spawn(const t_spawn &spawn, int &err) {
    if (g_interpreter_pid.load() == 0)
        g_interpreter_pid.store(getpid());
    zu_write_owed();
    s_child child{&spawn, 0};
    pid_t pid = clone(child_main, g_child_stack + sizeof(g_child_stack),
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    if (pid == -1) {
        err = errno;
        return -1;
    }
    err = child.err;
    if (err == 0)
        return pid;
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR)
        ;
    return 0;
}

pid_t zu_spawn_fork() {
    zu_write_owed();
    const pid_t pid = fork();
    if (pid == 0)
        for (int sig : zu_signals_writer())
            signal(sig, SIG_DFL);
    return pid;
}

pid_t zu_spawn_wait(pid_t pid, int &status, int flags) {
    zu_write_owed();
    return waitpid(pid, &status, flags);
}

__attribute__((no_sanitize_address)) bool zu_spawn_signal_in_child(int sig) {
    const pid_t interpreter = g_interpreter_pid.load();
    const pid_t self = getpid();

    if (interpreter == 0 || self == interpreter)
        return false;
    // The signal is blocked while its handler runs: it stays pending and
    // takes its default action once the handler has returned. (Not raise:
    // the C library would aim it at the thread of the interpreter.)
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    kill(self, sig);
    return true;
}
