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
// programs have ended. Whose group korvat may take the terminal from: its
// own group's is always its own to give; the group of the process that
// started korvat, when korvat does not share it, is a job-control shell's,
// which hands the terminal out itself, and is never taken from; any other
// group got the terminal from korvat's programs, once korvat's group had
// held it. While the starter's group, or a group that held the terminal
// before korvat's ever did, keeps the terminal from korvat (it was started
// in the background, or moved there), korvat stops its own group, as the
// system stops a job that reads the terminal from the background, and goes
// on once it has been continued in the foreground: the shell shows it
// stopped and brings it back with its `fg`.

#include <sys/types.h>
#include <termios.h>

#include "data/owners.h"

// What korvat knows of its terminal, for the whole run (a member of the
// interpreter's input, input/input.h), and what the programs of the line
// being run did with it.
struct s_terminal {
    bool input = false; // korvat reads its commands from this terminal
    pid_t group = 0;    // korvat's own process group, 0 until first asked
    // korvat's group has been seen holding the terminal: another group that
    // holds it since got it from korvat's programs
    bool held = false;
    // the sane modes, put back after a program that was killed or stopped
    termios sane{};
    bool have_sane = false;
    bool tty[3] = {}; // which standard descriptors are terminals
    // during one line:
    bool stopped = false; // a child stopped
    int handovers = 0;    // times the terminal was handed to a child
    int handed_fd = -1;   // the descriptor it was handed over with
    zu_fd line_tty;       // /dev/tty, when no standard descriptor reaches it
};
using t_terminal = s_terminal;

// Once at start-up in the prompt mode, when standard input is a terminal:
// waits, stopped, until korvat's group is the terminal's foreground (not at
// all when no process outside the group could continue it, or when the
// terminal is not korvat's), then takes the terminal's modes as they are
// now for the sane ones, to be put back after a program that was killed.
void zu_terminal_start(t_terminal &term);

// When korvat could not read its terminal (EIO: another process group is
// its foreground): makes korvat's group the foreground again, taking it
// back from a group that korvat may take it from, or else waiting, stopped,
// until the shell that holds it gives it back. `takings` counts the times
// the terminal was taken back for one read: past a few, programs that keep
// taking it are left with it. true when korvat's group holds the terminal
// now and did not before; false when it held it already or cannot have it.
bool zu_terminal_reclaim(t_terminal &term, int &takings);

// What becomes of a child that stopped (zu_terminal_child_stopped).
enum e_child_stop {
    STOP_CONTINUED,  // it was continued: wait for it as before
    STOP_LEFT,       // it stays stopped until it is continued from elsewhere or ends
    STOP_LOOK_AGAIN, // it stays stopped for now: ask again in a while
};

// Answers a child `pid` that stopped with signal `sig`. A stop for the
// terminal (SIGTTIN, SIGTTOU) hands the terminal to the child's group; any
// other stop, and one when korvat has no terminal, is continued at once.
// When the terminal is kept from korvat (see above), korvat waits stopped
// until it has it, and then hands it over. STOP_LEFT when the terminal
// cannot be handed over; STOP_LOOK_AGAIN when programs of the line keep
// taking the terminal from one another, so that the child waits until the
// group holding it is gone.
e_child_stop zu_terminal_child_stopped(t_terminal &term, pid_t pid, int sig);

// After each child of a line has been waited for: a terminal left to a
// process group that has no process any more is taken back at once, so
// that Ctrl-C reaches the programs still running.
void zu_terminal_child_ended(t_terminal &term);

// After the wait walk of a line that started programs. `signaled`: one of
// them was ended by a signal. Takes the terminal back (or, while it is kept
// from korvat, waits stopped until it has it again), clears O_NONBLOCK on
// it, puts the sane modes back when a program was killed or stopped during
// the line (else takes its modes as the sane ones), and has readline ask for
// the window size again.
void zu_terminal_after_programs(t_terminal &term, bool signaled);

#endif
