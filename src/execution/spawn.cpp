#include "execution/spawn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libzux/libzux.h"
#include "signals/signals.h"

// Programs are started with clone(CLONE_VM | CLONE_VFORK): the child runs on
// a stack of its own inside the parent's memory until its exec, so nothing
// is copied, and the parent sleeps until the exec has happened or failed.
// The parent's sleep covers everything the child does, so the child does as
// little as it can: the descriptor moves, and a handler for each signal that
// the signal table says it resets. At the prompt nothing is blocked around
// the start: the program inherits the interpreter's mask as it is, and a
// handler of korvat's that runs in the child finds out
// (zu_spawn_signal_in_child). A caught signal needs no work at all, because
// the exec resets it to its default action. In a script, whose stop
// signals keep their default action, those are blocked from before the
// clone until the child has caught them (the table's guarded ones): a
// Ctrl-Z that reached the child before its exec would stop it while the
// parent sleeps in the clone, with nothing left to continue either. The
// child's handler notes a stop signal that came before the exec, and the
// parent hands it to the program once the exec has happened.
//
// A pipeline's pieces run beside each other, and there the parent's sleep
// puts every exec of the line one after the other: the parent waits for
// each child's exec before it makes the next one. Their children are made
// with a copy of the parent's memory instead (the clone without CLONE_VM
// and CLONE_VFORK), and the parent goes on at once; a copy of korvat's
// memory costs less than the wait for an exec. Such a child cannot hand the
// parent its errno, and needs no stop signal held off (the parent does not
// sleep): it reports a failed start and ends with the status, like the
// shared child, and it leaves a stop signal at its default action, so that
// a Ctrl-Z stops it as it would stop the program.
//
// A program that cannot be started is reported by the child itself, which
// then ends with the status of a program that could not run: the same
// words and the same status whether or not the parent shares its memory.
//
// korvat's last command, when nothing is left to do after it, is started
// without a child at all (zu_spawn_in_place): korvat sets itself up as the
// child would and execs, and says itself why when the exec fails. The
// stop signals stay at their default there, as in a copied child.
//
// The child moves nothing but 0 and 1: everything korvat opens for itself
// is close-on-exec and goes at the exec, and what korvat inherited (a
// jobserver, a lock, a socket) passes on to the program as it came.

namespace {

// The signals the child resets before its exec, and those held off around
// its start, in the mode that runs (the prompt mode's when the first start
// comes before zu_spawn_start).
t_child_signals g_child{};
sigset_t g_guarded{};
bool g_child_known = false;

// A stop signal that the child caught before its exec, for the parent to
// hand to the program; 0 when none came.
std::atomic<int> g_stop_before_exec{0};

// The child's stack. One suffices: the parent is single-threaded and sleeps
// while a shared child uses it (a copied child runs on its own copy). The
// child makes a few system calls only. Made at the first start, and not
// filled: a child touches only the pages it uses. (Among korvat's static
// data it would spread the small variables over more pages, which every
// start of korvat would pay for in page faults.)
constexpr size_t k_child_stack_size = size_t{64} * 1024;
std::unique_ptr<char[]> g_child_stack;

// The interpreter's process id, to tell a child's handler apart from the
// interpreter's; 0 before the first child, when every handler runs in the
// interpreter.
std::atomic<pid_t> g_interpreter_pid{0};

// Notes the interpreter's process id before its first child.
void note_interpreter() {
    if (g_interpreter_pid.load() == 0)
        g_interpreter_pid.store(getpid());
}

// As process 1 (a container's command, a process namespace of its own)
// korvat is also the parent of every process whose own parent ended first,
// and nobody else reaps those. Its waits then take any child that ends (a
// wait for -1), keep what they took of korvat's own children for the wait
// of each, and only reap the others; once none of korvat's own is left, the
// orphans that have ended are reaped at once, and from then until the next
// start the prompt's handler (zu_spawn_reap) reaps those that end while it
// reads. Anywhere else none of this runs: a wait is the one waitpid it was.
struct s_taken {
    pid_t pid;
    int status;
};
struct s_init_children {
    std::vector<pid_t> own;     // korvat's children not reaped yet
    std::vector<s_taken> taken; // the last change of each that a wait took early
};
s_init_children g_init;
// How many of korvat's own children are not reaped yet, for the handler:
// counted before each start, so that it never reaps one of them.
std::atomic<int> g_own_left{0};

bool as_init() {
    return g_interpreter_pid.load() == 1;
}

// Every child that has ended, none of them korvat's own. Async-signal-safe.
void reap_orphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        ;
}

// Before a child of korvat's own is made (as process 1): counted, and room
// to note it, so that the note after the start allocates nothing.
void own_coming() {
    const size_t room = 2 * g_init.own.size() + 8;
    if (g_init.own.capacity() == g_init.own.size())
        g_init.own.reserve(room);
    if (g_init.taken.capacity() <= g_init.own.size())
        g_init.taken.reserve(room);
    g_own_left.fetch_add(1);
}

// A child that own_coming counted is gone (never made, or reaped).
void own_gone() {
    if (g_own_left.fetch_sub(1) == 1)
        reap_orphans();
}

void own_reaped(pid_t pid) {
    g_init.own.erase(std::find(g_init.own.begin(), g_init.own.end(), pid));
    std::erase_if(g_init.taken, [pid](const s_taken &t) { return t.pid == pid; });
    own_gone();
}

bool has_ended(int status) {
    return WIFEXITED(status) || WIFSIGNALED(status);
}

// A change that waitpid with `flags` reports.
bool is_asked(int status, int flags) {
    return (!WIFSTOPPED(status) || (flags & WUNTRACED)) &&
           (!WIFCONTINUED(status) || (flags & WCONTINUED));
}

// zu_spawn_wait as process 1.
pid_t wait_as_init(pid_t pid, int &status, int flags) {
    if (std::find(g_init.own.begin(), g_init.own.end(), pid) == g_init.own.end())
        return waitpid(pid, &status, flags);
    auto early = std::find_if(g_init.taken.begin(), g_init.taken.end(),
                              [pid](const s_taken &t) { return t.pid == pid; });
    if (early != g_init.taken.end()) {
        const int change = early->status;
        g_init.taken.erase(early);
        if (is_asked(change, flags)) {
            status = change;
            if (has_ended(change))
                own_reaped(pid);
            return pid;
        }
    }
    for (;;) {
        int change;
        const pid_t got = waitpid(-1, &change, flags);
        if (got <= 0)
            return got;
        if (got == pid) {
            status = change;
            if (has_ended(change))
                own_reaped(pid);
            return pid;
        }
        if (std::find(g_init.own.begin(), g_init.own.end(), got) == g_init.own.end())
            continue; // an orphan, reaped
        auto noted = std::find_if(g_init.taken.begin(), g_init.taken.end(),
                                  [got](const s_taken &t) { return t.pid == got; });
        if (noted != g_init.taken.end())
            noted->status = change;
        else
            g_init.taken.push_back({got, change});
    }
}

struct s_child {
    const t_spawn *spawn;
    int err; // written by a shared child when it cannot go on
    // the interpreter's mask, which the child puts back before its exec
    // when the parent held signals off around the start
    bool held;
    sigset_t mask;
};

// The child's handler for a signal it resets, until its exec: a stop
// signal is noted for the program.
__attribute__((no_sanitize_address)) void until_exec(int sig) {
    if (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
        g_stop_before_exec.store(sig);
}

// In the child: `head`, the path in its visible form (zu_visible_put) and
// the `count` (at most 3) parts of `tail` on descriptor 2, in one write when
// the form fits the buffer on the child's stack, else in pieces of it.
__attribute__((no_sanitize_address)) void
say_with_path(iovec head, const char *path, size_t path_len, const iovec *tail, int count) {
    char shown[4096];
    size_t taken;
    iovec parts[5];
    size_t len = zu_visible_put(shown, sizeof(shown), path, path_len, &taken);

    parts[0] = head;
    while (taken < path_len) {
        parts[1].iov_base = shown;
        parts[1].iov_len = len;
        zu_writev_all(2, parts, 2);
        parts[0].iov_len = 0;
        path += taken;
        path_len -= taken;
        len = zu_visible_put(shown, sizeof(shown), path, path_len, &taken);
    }
    parts[1].iov_base = shown;
    parts[1].iov_len = len;
    for (int i = 0; i < count; i++)
        parts[2 + i] = tail[i];
    zu_writev_all(2, parts, 2 + count);
}

// In the child: why its program could not be started, on descriptor 2
// (say_with_path: in one write unless the path's form is very long).
// "korvat: permission denied: PATH" when it may not be run, else "korvat:
// PATH: REASON" with the system's words for `err`; the path in its visible
// form.
__attribute__((no_sanitize_address)) void say_not_started(const char *path, int err) {
    static const char denied[] = "korvat: permission denied: ";
    static const char prefix[] = "korvat: ";
    static const char unknown[] = "Unknown error ";
    char number[sizeof(unknown) + 10];
    const char *reason = strerrordesc_np(err);
    size_t path_len = 0;

    while (path[path_len])
        path_len++;
    if (!reason) {
        // as strerror words it
        char digits[10];
        size_t n = 0;
        unsigned value = static_cast<unsigned>(err);
        do
            digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        size_t len = 0;
        for (; unknown[len]; len++)
            number[len] = unknown[len];
        while (n > 0)
            number[len++] = digits[--n];
        number[len] = '\0';
        reason = number;
    }
    size_t reason_len = 0;
    while (reason[reason_len])
        reason_len++;
    char *line_feed = const_cast<char *>("\n");
    // korvat's own messages reach a terminal that stops background writers
    // (a caught SIGTTOU would interrupt the write for ever)
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignored, nullptr);
    if (err == EACCES || err == EPERM) {
        iovec tail[] = {{line_feed, 1}};
        say_with_path({const_cast<char *>(denied), sizeof(denied) - 1}, path, path_len, tail, 1);
        return;
    }
    iovec tail[] = {
        {const_cast<char *>(": "), 2}, {const_cast<char *>(reason), reason_len}, {line_feed, 1}};
    say_with_path({const_cast<char *>(prefix), sizeof(prefix) - 1}, path, path_len, tail, 3);
}

// What every program of korvat's gets before its exec, in a child or in
// korvat's own process: 0 and 1 from the slots, and the do-nothing handler
// for each signal the mode resets, which the exec turns into the default
// action; then `mask`, when given, put back. `keep_stops`: the held-off stop
// signals keep their default action, where nobody sleeps on the process (a
// child with a copy of the memory, korvat itself). Then the exec; it returns
// only when the program could not be started, after the message, with the
// errno. Only system calls, no allocation.
__attribute__((no_sanitize_address)) int become_program(const t_spawn &spawn, bool keep_stops,
                                                        const sigset_t *mask) {
    // (putting 0 onto 0 would change nothing, so it is left out)
    if ((spawn.in[1] != -1 && dup2(spawn.in[1], 0) == -1) ||
        (spawn.out[1] != -1 && dup2(spawn.out[1], 1) == -1) ||
        (spawn.in[0] != 0 && dup2(spawn.in[0], 0) == -1) ||
        (spawn.out[0] != 1 && dup2(spawn.out[0], 1) == -1)) {
        const int err = errno;
        say_not_started(spawn.path, err);
        return err;
    }
    struct sigaction caught {};
    caught.sa_handler = until_exec;
    for (int sig : g_child.reset)
        if (!keep_stops || !sigismember(&g_guarded, sig))
            sigaction(sig, &caught, nullptr);
    if (mask)
        sigprocmask(SIG_SETMASK, mask, nullptr);
    execve(spawn.path, spawn.argv, spawn.envp);
    const int err = errno;
    say_not_started(spawn.path, err);
    return err;
}

// Runs in the child, in the parent's memory or in a copy of it. A shared
// child's errno is the sleeping parent's.
__attribute__((no_sanitize_address)) int child_main(void *arg) {
    s_child &child = *static_cast<s_child *>(arg);
    const t_spawn &spawn = *child.spawn;

    child.err = become_program(spawn, spawn.beside, child.held ? &child.mask : nullptr);
    _exit(spawn.failure_status);
}

// What a child does with the signals in the mode.
void know_child_signals(bool prompt) {
    g_child = zu_signals_child(prompt);
    sigemptyset(&g_guarded);
    for (int sig : g_child.guard)
        sigaddset(&g_guarded, sig);
    g_child_known = true;
}

} // namespace

void zu_spawn_start(bool prompt) {
    know_child_signals(prompt);
    note_interpreter();
}

bool zu_spawn_reaps_orphans() {
    return as_init();
}

e_spawn zu_spawn(const t_spawn &spawn, pid_t &pid, int &err) {
    note_interpreter();
    if (!g_child_known)
        know_child_signals(true);
    if (!g_child_stack)
        g_child_stack = std::make_unique_for_overwrite<char[]>(k_child_stack_size);
    zu_write_owed();
    const bool init = as_init();
    if (init)
        own_coming();
    s_child child{&spawn, 0, !spawn.beside && g_child.guard.count > 0, {}};
    if (child.held)
        sigprocmask(SIG_BLOCK, &g_guarded, &child.mask);
    const int shared = spawn.beside ? 0 : CLONE_VM | CLONE_VFORK;
    const pid_t made =
        clone(child_main, g_child_stack.get() + k_child_stack_size, shared | SIGCHLD, &child);
    const int clone_err = errno;
    const int stop = g_stop_before_exec.exchange(0);
    if (made != -1 && child.err == 0 && stop != 0)
        kill(made, stop);
    if (child.held)
        sigprocmask(SIG_SETMASK, &child.mask, nullptr);
    if (made == -1) {
        if (init)
            own_gone();
        err = clone_err;
        return e_spawn::no_process;
    }
    err = child.err;
    if (err == 0) {
        if (init)
            g_init.own.push_back(made);
        pid = made;
        return e_spawn::started;
    }
    while (waitpid(made, nullptr, 0) == -1 && errno == EINTR)
        ;
    if (init)
        own_gone();
    return e_spawn::not_started;
}

int zu_spawn_in_place(const t_spawn &spawn) {
    if (!g_child_known)
        know_child_signals(true);
    zu_write_owed();
    return become_program(spawn, true, nullptr);
}

bool zu_spawn_copy_pays() {
    // Measured with a line of the size that makes it so, 40 pieces of cat:
    // the copy gains at 1.6 MiB resident, breaks even at about 3.4 MiB and
    // costs 80 us a piece at 9.5 MiB. The largest size so far, not the
    // present one: one system call, and on the side of the shared child.
    // Asked through syscall(), which korvat imports already: every function
    // korvat imports costs each start a symbol lookup (bind-now), about
    // 3,000 instructions for getrusage.
    constexpr long k_copy_below_kib = 3L * 1024;
    struct rusage usage {};

    return syscall(SYS_getrusage, RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss < k_copy_below_kib;
}

pid_t zu_spawn_fork() {
    note_interpreter();
    zu_write_owed();
    const bool init = as_init();
    if (init)
        own_coming();
    const pid_t pid = fork();
    if (pid == 0)
        // cannot fail: the signals of the table can be set
        for (int sig : zu_signals_writer())
            (void)signal(sig, SIG_DFL);
    else if (init && pid == -1)
        own_gone();
    else if (init)
        g_init.own.push_back(pid);
    return pid;
}

pid_t zu_spawn_wait(pid_t pid, int &status, int flags) {
    zu_write_owed();
    if (as_init())
        return wait_as_init(pid, status, flags);
    return waitpid(pid, &status, flags);
}

void zu_spawn_reap(int sig) {
    if (zu_spawn_signal_in_child(sig))
        return;
    const int saved = errno;
    if (g_own_left.load() == 0)
        reap_orphans();
    errno = saved;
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
