#ifndef KORVAT_SIGNALS_H
#define KORVAT_SIGNALS_H

// The signals korvat changes, and what it does with each of them: for
// itself in each mode, in a child before its exec, and around a few steps
// of its own. The table is in signals.cpp, one row per signal; every unit
// that changes a disposition or a signal mask takes its signals from it.
// The handlers themselves live with the units that own them.

#include <csignal>
#include <cstddef>
#include <span>

// What korvat does with a signal for itself.
enum e_disposition {
    DISP_KEPT,    // left as korvat was started with it
    DISP_IGNORED, // ignored
    DISP_DEFAULT, // the default action, whatever korvat was started with
    // a handler of korvat's, given at start-up by the unit that owns it; the
    // default action where none is given
    DISP_HANDLED,
};

// What a child does with a signal before its exec.
enum e_in_child {
    // nothing: the exec turns a handler into the default action and keeps
    // what korvat was started with
    CHILD_NOTHING,
    // a do-nothing handler, which the exec turns into the default action
    // (not SIG_DFL: a stop signal that came before the exec would stop the
    // child while the parent sleeps, with nothing left to continue it)
    CHILD_RESET,
    // CHILD_RESET when korvat was started with the signal ignored, else
    // nothing (its default action is the program's already)
    CHILD_RESET_IF_IGNORED,
    // a stop signal korvat keeps at its default action: held off from
    // before the child is made until it has the do-nothing handler, so
    // that it cannot stop the child before its exec; one that came is
    // handed to the program once it runs. Nothing when korvat was started
    // with it ignored (the program keeps that).
    CHILD_GUARD_IF_DEFAULT,
};

// The steps of korvat's own around which a signal is held off or let in.
enum e_around : unsigned {
    AROUND_NONE = 0,
    // readline catches it while it reads: the key reader holds it blocked
    // from its check of readline's pending signals to its wait
    AROUND_KEY_WAIT = 1u << 0,
    // it gives up an open of a redirection target at a terminal: installed
    // without SA_RESTART for the open
    AROUND_OPEN = 1u << 1,
    // blocked while korvat moves the terminal's foreground, which it may do
    // from the background
    AROUND_FOREGROUND = 1u << 2,
    // blocked while a builtin writes into its capture: one left pending
    // tells that the capture went past the file-size limit
    AROUND_CAPTURE = 1u << 3,
    // korvat stops its own process group until it is given the terminal:
    // the signal it stops itself with, at its default action and let in
    // for the stop
    AROUND_OWN_STOP_SENT = 1u << 4,
    // blocked around that stop: one that came says that korvat was
    // continued (none, that the system did not stop it)
    AROUND_OWN_STOP_HELD = 1u << 5,
};

struct s_signal_row {
    int sig;
    e_disposition prompt; // korvat in the prompt mode
    e_disposition script; // korvat running a script (-c, FILE)
    e_in_child child_prompt;
    e_in_child child_script;
    unsigned around; // e_around bits
    // the writer of a builtin's output, korvat's own code in a child that
    // runs no program, gives it the default action
    bool writer_default;
    // unblocked at start-up, for korvat and so for its programs, whatever
    // mask korvat was started with
    bool unblocked = false;
};
using t_signal_row = s_signal_row;

// More than the table has rows.
constexpr size_t k_signals_max = 16;

// Some signals of the table, in its order. Plain data: a child before its
// exec may read it.
struct s_signal_list {
    int sig[k_signals_max];
    size_t count;

    const int *begin() const { return sig; }
    const int *end() const { return sig + count; }
};
using t_signal_list = s_signal_list;

// A handler of korvat's for a signal that the table says is handled.
struct s_signal_handler {
    int sig;
    void (*run)(int);
};
using t_signal_handler = s_signal_handler;

// At start-up: korvat's own dispositions for the mode (`prompt`: the prompt
// mode, else a script). A handled signal gets its handler from `handlers`
// (with signal(): it restarts what it interrupts), or its default action
// when there is none there. Then the unblocked ones are unblocked: korvat's
// mask is from then on the one its programs start with, the mask korvat
// was started with less those.
void zu_signals_start(bool prompt, std::span<const t_signal_handler> handlers);
// Puts korvat's signal mask back to the one its programs start with (as
// zu_signals_start left it), whatever was blocked since: readline's handling
// of a signal may leave some blocked.
void zu_signals_mask_back();

// What a child does before its exec in the mode: the signals it gives
// the do-nothing handler, and those of them that are held off around its
// start. Reads korvat's own dispositions for the rows that depend on them,
// so it is called once, after zu_signals_start.
struct s_child_signals {
    t_signal_list reset;
    t_signal_list guard;
};
using t_child_signals = s_child_signals;
t_child_signals zu_signals_child(bool prompt);
// The signals the writer of a builtin's output sets to the default action.
t_signal_list zu_signals_writer();
// The signals with any of the `around` bits, as a list and as a set.
t_signal_list zu_signals_list(unsigned around);
sigset_t zu_signals_set(unsigned around);

#endif
