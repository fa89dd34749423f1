// The terminal between prompts: who holds its foreground, whether it blocks,
// its modes and its size.

#include "input/terminal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "data/owners.h"
#include "editing/readline_api.h"
#include "libzux/libzux.h"
#include "signals/signals.h"

namespace {

// How often the terminal may be taken from a live process group for a
// stopped child during one line. Programs that keep taking it from one
// another would otherwise make korvat hand it back and forth for ever; past
// this, a child stopped for the terminal waits until the group holding it
// is gone.
constexpr int k_max_handovers = 64;
// How often the terminal may be taken back for one read of a key at the
// prompt; past this, programs that keep taking it are left with it, and
// the read fails.
constexpr int k_max_takings = 3;

// Whether no process is left in the process group `group`.
bool group_gone(pid_t group) {
    return kill(-group, 0) == -1 && errno == ESRCH;
}

pid_t own_group(t_terminal &term) {
    if (term.group == 0)
        term.group = getpgrp();
    return term.group;
}

// The foreground process group of the terminal behind `fd`, -1 when `fd`
// is not korvat's terminal; noted when it is korvat's own.
pid_t foreground_of(t_terminal &term, int fd) {
    const pid_t fg = tcgetpgrp(fd);

    if (fg == own_group(term))
        term.held = true;
    return fg;
}

// Whether korvat may take the terminal from the process group `fg`. Its own
// group's is always its own to give. The group of the process that started
// korvat, when korvat does not share it, is a job-control shell's: it put
// korvat into a group of its own and hands the terminal out itself. Any
// other group got the terminal from korvat's programs, once korvat's group
// has held it; before that, it is one that korvat did not start.
bool may_take_from(t_terminal &term, pid_t fg) {
    if (fg == -1)
        return false;
    return fg == own_group(term) || (term.held && fg != getpgid(getppid()));
}

// Makes `group` the terminal's foreground: 0, or 1 when it could not. korvat
// may be in the background when it does, so the signal that would stop it
// for that (the signal table's AROUND_FOREGROUND) is held off for the call.
int set_foreground(int fd, pid_t group) {
    const sigset_t held = zu_signals_set(AROUND_FOREGROUND);
    sigset_t before;

    sigprocmask(SIG_BLOCK, &held, &before);
    int done = tcsetpgrp(fd, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return done == 0 ? 0 : 1;
}

// Whether a signal of `set`, blocked, was pending; it is not any more.
bool took_pending(const sigset_t &set) {
    const timespec now{0, 0};
    int got;

    do
        got = sigtimedwait(&set, nullptr, &now);
    while (got == -1 && errno == EINTR);
    return got > 0;
}

// Waits until korvat's group is the foreground of the terminal behind
// `fd`, stopped: korvat stops its own group with the terminal's stop signal,
// at its default action for the moment (the signal table's
// AROUND_OWN_STOP_SENT), as the system stops a job that reads the terminal
// from the background. The job-control shell that holds the terminal shows
// the job stopped and continues it with the terminal (`fg`); continued
// without it (`bg`), korvat stops again. The continue signal
// (AROUND_OWN_STOP_HELD) is held off meanwhile: the one that comes tells
// that korvat was stopped and continued. None comes when the system did
// not stop the group, because no process outside it could continue it (an
// orphaned group): then korvat does not wait. true when korvat's group
// holds the terminal; false when it does not, or the terminal is not
// korvat's.
bool wait_for_foreground(t_terminal &term, int fd) {
    pid_t fg = foreground_of(term, fd);

    if (fg == own_group(term) || fg == -1)
        return fg != -1;
    const sigset_t held = zu_signals_set(AROUND_OWN_STOP_HELD);
    const t_signal_list held_list = zu_signals_list(AROUND_OWN_STOP_HELD);
    const int stop = zu_signals_list(AROUND_OWN_STOP_SENT).sig[0];
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    sigset_t waiting = before;
    for (int sig : held_list)
        sigaddset(&waiting, sig);
    sigset_t stopping = waiting;
    sigdelset(&stopping, stop);
    struct sigaction dfl {};
    struct sigaction kept {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(stop, &dfl, &kept);
    // a continue that came before says nothing of this stop
    took_pending(held);
    bool continued = true;
    while (continued && fg != own_group(term) && fg != -1) {
        sigprocmask(SIG_SETMASK, &stopping, nullptr);
        // korvat sleeps here, stopped, until it is continued
        killpg(own_group(term), stop);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        continued = took_pending(held);
        fg = foreground_of(term, fd);
    }
    sigaction(stop, &kept, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return fg == own_group(term);
}

enum e_foreground {
    FG_OURS,  // korvat's group held the terminal already
    FG_TAKEN, // it holds it now
    FG_KEPT,  // a group that korvat may not take it from holds it
    FG_LEFT,  // another group holds it: it could not be taken
};

// Makes korvat's group the foreground of the terminal behind `fd` unless
// the group holding it must keep it.
e_foreground take_back(t_terminal &term, int fd) {
    const pid_t fg = foreground_of(term, fd);

    if (fg == own_group(term))
        return FG_OURS;
    if (fg != -1 && !may_take_from(term, fg))
        return FG_KEPT;
    if (fg == -1 || set_foreground(fd, own_group(term)))
        return FG_LEFT;
    return FG_TAKEN;
}

// A descriptor of the terminal that a stopped child wanted: korvat's input
// when that is a terminal, else a standard descriptor that reaches it, else
// /dev/tty opened for the rest of the line. -1 when there is none.
int child_terminal(t_terminal &term) {
    if (term.input)
        return 0;
    for (int fd = 1; fd <= 2; ++fd)
        if (tcgetpgrp(fd) != -1)
            return fd;
    if (term.line_tty.fd == -1)
        term.line_tty.fd = zu_open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    return term.line_tty.fd;
}

// Continues a stopped child, with the rest of its process group when that
// is a group of its own.
void continue_child(t_terminal &term, pid_t pid, pid_t group) {
    if (group > 0 && group != own_group(term))
        killpg(group, SIGCONT);
    else
        kill(pid, SIGCONT);
}

} // namespace

void zu_terminal_start(t_terminal &term) {
    term.input = true;
    own_group(term);
    // started in the background, korvat shows nothing before it is brought
    // to the foreground
    wait_for_foreground(term, 0);
    for (int fd = 0; fd <= 2; ++fd)
        term.tty[fd] = isatty(fd);
    term.have_sane = tcgetattr(0, &term.sane) == 0;
}

bool zu_terminal_reclaim(t_terminal &term, int &takings) {
    if (!term.input)
        return false;
    const pid_t fg = foreground_of(term, 0);
    if (fg == -1 || fg == own_group(term))
        return false;
    if (!may_take_from(term, fg))
        return wait_for_foreground(term, 0);
    if (takings >= k_max_takings || set_foreground(0, own_group(term)))
        return false;
    takings++;
    return true;
}

e_child_stop zu_terminal_child_stopped(t_terminal &term, pid_t pid, int sig) {
    const pid_t group = getpgid(pid);

    term.stopped = true;
    if (sig == SIGTTIN || sig == SIGTTOU) {
        const int fd = child_terminal(term);
        pid_t fg = fd == -1 ? -1 : foreground_of(term, fd);
        // without a terminal of korvat's the stop was sent, not caused by the
        // terminal: it is continued like any other
        if (fg != -1 && group != -1 && fg != group && !may_take_from(term, fg)) {
            // korvat is in the background itself: it waits to be brought
            // back, and then hands the terminal over
            if (!wait_for_foreground(term, fd))
                return STOP_LEFT;
            fg = own_group(term);
        }
        if (fg != -1 && group != -1 && fg != group) {
            const bool fight = !group_gone(fg);
            if (fight && term.handovers >= k_max_handovers)
                return STOP_LOOK_AGAIN;
            if (set_foreground(fd, group))
                return STOP_LEFT;
            if (fight)
                term.handovers++;
            term.handed_fd = fd;
        }
    }
    continue_child(term, pid, group);
    return STOP_CONTINUED;
}

void zu_terminal_child_ended(t_terminal &term) {
    const int fd = term.input ? 0 : term.handed_fd;

    if (fd == -1)
        return;
    const pid_t fg = foreground_of(term, fd);
    if (fg == -1 || fg == own_group(term) || !group_gone(fg))
        return;
    if (may_take_from(term, fg))
        set_foreground(fd, own_group(term));
}

void zu_terminal_after_programs(t_terminal &term, bool signaled) {
    const bool stopped = term.stopped;
    const int handed = term.handed_fd;

    term.stopped = false;
    term.handovers = 0;
    term.handed_fd = -1;
    if (!term.input) {
        if (handed != -1)
            take_back(term, handed);
        if (term.line_tty.fd != -1)
            close(term.line_tty.release());
        return;
    }
    e_foreground fg = take_back(term, 0);
    // moved to the background meanwhile: korvat prompts only once it is
    // brought back
    if (fg == FG_KEPT && wait_for_foreground(term, 0))
        fg = FG_OURS;
    // a program that left a standard descriptor non-blocking would leave it
    // so for every later program that shares the terminal
    for (int fd = 0; fd <= 2; ++fd)
        if (term.tty[fd])
            zu_clear_nonblock(fd);
    // in the background the terminal's modes are its foreground's business
    if (fg == FG_OURS || fg == FG_TAKEN) {
        if (signaled || stopped) {
            if (term.have_sane)
                tcsetattr(0, TCSANOW, &term.sane);
        } else
            term.have_sane = tcgetattr(0, &term.sane) == 0;
    }
    // the window may have changed while readline was not listening (where
    // it reads at all: the table is empty without it)
    if (rl.instream && *rl.instream)
        rl.reset_screen_size();
}
