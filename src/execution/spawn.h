#ifndef KORVAT_SPAWN_H
#define KORVAT_SPAWN_H

#include <sys/types.h>

// The start and the end of korvat's children: the programs, the writer of a
// builtin's output, and the waits for them. Output still owed goes out
// before each of them (libzux's owed output), so that what a child writes
// comes after it.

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
    // the status the child ends with when the program cannot be started
    int failure_status;
    // the program runs beside others (a pipeline's piece): the child gets a
    // copy of the parent's memory and the parent goes on at once, instead
    // of sleeping until the exec
    bool beside;
};
using t_spawn = s_spawn;

// Once at start-up, after korvat's own dispositions are set: `prompt`, the
// mode, whose row of the signal table says which signals a child resets
// (the prompt mode's until this is called); and notes the interpreter's
// process id (as process 1 its waits reap every child: zu_spawn_wait). A
// program gets every descriptor that korvat inherited, as it got it:
// korvat leaves those alone, and opens its own close-on-exec.
void zu_spawn_start(bool prompt);
// Whether korvat is process 1, which reaps every child that ends (noted by
// zu_spawn_start).
bool zu_spawn_reaps_orphans();

// How a start went; `err` is 0 when it started, else why not.
enum class e_spawn {
    started,    // the process id is in `pid`
    no_process, // no process could be made
    // the process was made but the program could not be started (the exec's
    // errno, or that of a failed set-up): the process is already reaped
    not_started,
};
// Starts the program of `spawn` in a new process with 0 and 1 set up from
// the slots, descriptor 2 and every descriptor that korvat inherited (none
// of korvat's own: they are close-on-exec), the interpreter's signal mask,
// and the default action for every signal that korvat catches or ignores
// for itself. When the process was made but the program could
// not be started, the child itself writes why to descriptor 2 ("korvat:
// permission denied: PATH" when it may not run it, else "korvat: PATH:
// REASON") and ends with `failure_status`; the parent, which shares the
// child's memory, then finds the reason there and reaps the child
// (not_started, the exec's errno, or that of a failed set-up, in `err`).
// Where the child's memory is not shared (a piece `beside` others, or an
// emulator that makes the clone a fork) the start counts as started, and
// its wait gives `failure_status`: the same message and the same status.
e_spawn zu_spawn(const t_spawn &spawn, pid_t &pid, int &err);

// Makes korvat itself the program of `spawn`, for a last command with
// nothing left to do after it: what is owed goes out, then korvat sets
// itself up as a child of its own would be (0 and 1 from the slots, the
// default action for every signal the mode resets; the stop signals that a
// child holds off keep their default action, since nobody sleeps on this
// process) and execs. `beside` and `failure_status` are not used. Returns
// only when the program could not be started, after the message a child
// would write, with the errno: korvat is then no longer fit to go on (its
// 0 and 1 are the program's, and the signals the mode resets are caught),
// and ends with the status of a program that could not start.
int zu_spawn_in_place(const t_spawn &spawn);

// Whether a pipeline's pieces should start `beside` each other, with a
// copy of korvat's memory: while korvat is small (its largest resident
// size so far below a few MiB) the copy costs less than the wait for each
// exec; a large korvat shares its memory with each child instead.
bool zu_spawn_copy_pays();

// Forks a child that runs korvat's own code and no program (the writer of a
// builtin's output), with the default action for the signals the table
// gives such a child. fork's result: 0 in the child, -1 (errno set) when
// no process could be made.
pid_t zu_spawn_fork();

// waitpid for one of korvat's children, after what is owed has gone out.
// As process 1 it also reaps whatever other child has ended meanwhile, and
// keeps a change of another child of korvat's own for that child's wait.
pid_t zu_spawn_wait(pid_t pid, int &status, int flags);

// The handler of the end of a child for process 1 at the prompt: reaps
// every child that has ended, when none of korvat's own is left to wait
// for (they are the waits'). Async-signal-safe; keeps errno.
void zu_spawn_reap(int sig);

// The first call of each of korvat's signal handlers. A child shares the
// interpreter's memory and handlers until its exec, so a handler can run in
// it; then the signal gets its default action there (the child ends as its
// program would have) and the result is true: the handler returns at once,
// touching nothing, not even errno. false in the interpreter itself.
// Async-signal-safe.
bool zu_spawn_signal_in_child(int sig);

#endif
