#ifndef KORVAT_TERMINAL_H
#define KORVAT_TERMINAL_H

// The terminal between one prompt and the next. A program may leave it in a
// state that would break every later one, or korvat's own reading: its
// foreground taken by a process group that is gone, O_NONBLOCK set, raw
// modes left by a program that was killed, a new window size that readline
// never heard of. After the programs of a line, korvat puts back what they
// left wrong. All of it happens only when korvat reads its commands from a
// terminal; for other input only a stopped child is answered here.
//
// korvat has no job control of its own, but a program may: one that puts
// itself into a process group of its own and then reads or changes the
// terminal is stopped by the system. korvat then gives that group the
// terminal and continues it, and takes the terminal back once the line's
// programs have ended. The terminal is never taken from the process group
// of the process that started korvat: that is a job-control shell that has
// put korvat in the background.

#include <sys/types.h>

// Once at start-up, when standard input is a terminal: its modes as they are
// now are the sane ones, to be put back after a program that was killed.
void zu_terminal_start();

// Makes korvat's process group the terminal's foreground again when another
// group holds it (none other than the starter's). true when the foreground
// changed; false when korvat already had it, must leave it or could not
// take it. Only when standard input is a terminal.
bool zu_terminal_reclaim();

// Answers a child `pid` that stopped with signal `sig`. A stop for the
// terminal (SIGTTIN, SIGTTOU) hands the terminal to the child's group; any
// other stop is continued at once. true when the child was continued; false
// when it must stay stopped for now (the terminal is the starter's, or
// could not be handed over): ask again later.
bool zu_terminal_child_stopped(pid_t pid, int sig);

// After each child of a line has been waited for: a terminal left to a
// process group that has no process any more is taken back at once, so
// that Ctrl-C reaches the programs still running.
void zu_terminal_child_ended();

// After the wait walk of a line that started programs. `signaled`: one of
// them was ended by a signal. Takes the terminal back, clears O_NONBLOCK on
// it, puts the sane modes back when a program was killed or stopped during
// the line (else takes its modes as the sane ones), and has readline ask for
// the window size again.
void zu_terminal_after_programs(bool signaled);

#endif
