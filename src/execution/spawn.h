#ifndef KORVAT_SPAWN_H
#define KORVAT_SPAWN_H

#include <sys/types.h>

// What a child needs to become one program, all of it made by the parent
// beforehand: the child shares the parent's memory until its exec and may
// not allocate.
struct s_spawn {
    const char *path;
    char *const *argv;
    char *const *envp;
    // the record's slots: slot 1 of each pair is put onto 0 or 1 first, slot
    // 0 last, so that a redirection wins over a pipe; -1 is none
    int in[2];
    int out[2];
};
using t_spawn = s_spawn;

// Once at start-up, before anything is opened: marks every descriptor from
// 3 up that the interpreter inherited close-on-exec (its own already are),
// so that a child need not close them. Where the system cannot do that,
// every child closes them itself. `prompt`: korvat ignores the job-control
// signals itself (the prompt mode), so its children must not inherit that.
void zu_spawn_start(bool prompt);

// How a start went; `err` is 0 when it started, else why not.
enum class e_spawn {
    started,    // the process id is in `pid`
    no_process, // no process could be made
    // the process was made but the program could not be started (the exec's
    // errno, or that of a failed set-up): the process is already reaped
    not_started,
};
// Starts the program of `spawn` in a new process that keeps only the
// descriptors 0, 1 and 2 (as set up from the slots), the interpreter's
// signal mask, and the default action for every signal that korvat catches
// or ignores for itself.
e_spawn zu_spawn(const t_spawn &spawn, pid_t &pid, int &err);

// The first call of each of korvat's signal handlers. A child shares the
// interpreter's memory and handlers until its exec, so a handler can run in
// it; then the signal gets its default action there (the child ends as its
// program would have) and the result is true: the handler returns at once,
// touching nothing, not even errno. false in the interpreter itself.
// Async-signal-safe.
bool zu_spawn_signal_in_child(int sig);

#endif
