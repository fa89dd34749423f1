#include "execution/spawn.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Programs are started with clone(CLONE_VM | CLONE_VFORK): the child runs on
// a stack of its own inside the parent's memory until its exec, so nothing
// is copied, and the parent sleeps until the exec has happened or failed.
// Unlike the C library's posix_spawn, which asks the disposition of every
// signal in the child, only the signals that korvat changes are reset.

namespace {

// Every signal whose disposition korvat changes for itself: the keyboard
// handlers, the signals it ignores, and the window-size signal that readline
// may catch. A signal that korvat starts to catch or ignore belongs here.
const int k_reset_signals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGXFSZ,
                               SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH};

// The child's stack. One suffices: the parent is single-threaded and sleeps
// while its child uses it. The child makes a few system calls only.
alignas(64) char g_child_stack[64 * 1024];

struct s_child {
    const t_spawn *spawn;
    sigset_t mask; // the parent's mask, restored just before the exec
    int err;       // written by the child when it cannot go on
};

// Runs in the child, in the parent's memory, with every signal blocked:
// only system calls, no allocation, no handler of the parent may run.
__attribute__((no_sanitize_address)) int child_main(void *arg) {
    s_child &child = *static_cast<s_child *>(arg);
    const t_spawn &spawn = *child.spawn;
    struct sigaction dfl {};

    dfl.sa_handler = SIG_DFL;
    for (int sig : k_reset_signals)
        sigaction(sig, &dfl, nullptr);
    // (putting 0 onto 0 would change nothing, so it is left out)
    if ((spawn.in[1] != -1 && dup2(spawn.in[1], 0) == -1) ||
        (spawn.out[1] != -1 && dup2(spawn.out[1], 1) == -1) ||
        (spawn.in[0] != 0 && dup2(spawn.in[0], 0) == -1) ||
        (spawn.out[0] != 1 && dup2(spawn.out[0], 1) == -1)) {
        child.err = errno;
        _exit(127);
    }
    // korvat's own descriptors are close-on-exec; this also drops any that
    // korvat inherited without the flag.
    close_range(3, ~0U, 0);
    sigprocmask(SIG_SETMASK, &child.mask, nullptr);
    execve(spawn.path, spawn.argv, spawn.envp);
    child.err = errno;
    _exit(127);
}

} // namespace

pid_t zu_spawn(const t_spawn &spawn, int &err) {
    s_child child{&spawn, {}, 0};
    sigset_t all;

    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &child.mask);
    pid_t pid = clone(child_main, g_child_stack + sizeof(g_child_stack),
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    int clone_err = errno;
    sigprocmask(SIG_SETMASK, &child.mask, nullptr);
    if (pid == -1) {
        err = clone_err;
        return -1;
    }
    err = child.err;
    if (err == 0)
        return pid;
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR)
        ;
    return 0;
}
