// The one table of the signals korvat changes.
//
// korvat itself: at the prompt it answers the keyboard (Ctrl-C, Ctrl-\)
// with its handlers, learns from the watch on its directory's signal that
// the prompt's directory may have changed, and is never stopped by Ctrl-Z
// or by the terminal (no job control); it stops itself only, with the
// terminal's own stop signal, while a job-control shell that started it
// keeps the terminal from it (it watches for its continue meanwhile). In
// every mode a write past a reader's end or past the file-size limit fails
// like any other write. A script keeps every other disposition it was
// started with, as any program does, but for the end of a child: korvat
// waits for its children, so that signal is at its default action in every
// mode (ignored, the system would reap them itself and every wait would
// fail) and never blocked, for korvat nor for its programs (a program that
// waits for its own children by that signal would wait for ever). As
// process 1, where the children of processes that ended first become
// korvat's, a handler reaps those that end while the prompt waits for a
// line.
//
// The mask a program starts with is the one korvat was started with, less
// the unblocked signals: korvat's own mask from start-up on, which its own
// steps put back after they hold a signal off, and which the prompt puts
// back after readline (zu_signals_mask_back).
//
// A child before its exec: a program gets the default action for every
// signal korvat ignores in the mode that runs, and for the window-size
// signal, which korvat may have been started with ignored; it keeps the
// rest as korvat was started with it. A handler of korvat's needs no work
// there, since the exec resets it; one that runs in the child before the
// exec lets the signal take its default action (zu_spawn_signal_in_child).
// The child changes only what differs from what the program must get: the
// window-size signal only when it was ignored. In a script, whose stop
// signals are at their default, a Ctrl-Z must not stop the child before
// its exec (the parent sleeps until the exec, and nothing would continue
// the child): they are held off until the child has caught them, and one
// that came goes to the program.
//
// readline catches the keyboard, job-control, termination, hang-up, alarm
// and window-size signals while it reads a line; korvat's key reader holds
// them blocked while it checks for one it has not acted on yet.
//
// A signal that korvat starts to change gets a row here; the checks below
// the table hold a newcomer's row to these rules.

#include "signals/signals.h"

namespace {

constexpr t_signal_row k_table[] = {
    // signal, at the prompt, in a script, child at the prompt, child in a
    // script, around korvat's steps, the writer's default
    {SIGPIPE, DISP_IGNORED, DISP_IGNORED, CHILD_RESET, CHILD_RESET, AROUND_NONE, true},
    {SIGXFSZ, DISP_IGNORED, DISP_IGNORED, CHILD_RESET, CHILD_RESET, AROUND_CAPTURE, false},
    {SIGWINCH, DISP_KEPT, DISP_KEPT, CHILD_RESET_IF_IGNORED, CHILD_RESET_IF_IGNORED,
     AROUND_KEY_WAIT, false},
    {SIGTSTP, DISP_IGNORED, DISP_KEPT, CHILD_RESET, CHILD_GUARD_IF_DEFAULT, AROUND_KEY_WAIT, false},
    {SIGTTIN, DISP_IGNORED, DISP_KEPT, CHILD_RESET, CHILD_GUARD_IF_DEFAULT,
     AROUND_KEY_WAIT | AROUND_OWN_STOP_SENT, false},
    {SIGTTOU, DISP_IGNORED, DISP_KEPT, CHILD_RESET, CHILD_GUARD_IF_DEFAULT,
     AROUND_KEY_WAIT | AROUND_FOREGROUND, false},
    {SIGINT, DISP_HANDLED, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_KEY_WAIT | AROUND_OPEN,
     true},
    {SIGQUIT, DISP_HANDLED, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_KEY_WAIT, true},
    {SIGTERM, DISP_KEPT, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_KEY_WAIT, false},
    {SIGHUP, DISP_KEPT, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_KEY_WAIT, false},
    {SIGALRM, DISP_KEPT, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_KEY_WAIT, false},
    // the watch on the prompt's directory has events (its handler only
    // notes them)
    {SIGIO, DISP_HANDLED, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_NONE, false},
    // korvat continued after it stopped itself to wait for the terminal
    // (held off around that stop, which its coming shows took effect)
    {SIGCONT, DISP_KEPT, DISP_KEPT, CHILD_NOTHING, CHILD_NOTHING, AROUND_OWN_STOP_HELD, false},
    // a child ended: the waits take it; the handler, given only to process 1,
    // reaps the orphans that end while the prompt reads
    {SIGCHLD, DISP_HANDLED, DISP_DEFAULT, CHILD_NOTHING, CHILD_NOTHING, AROUND_NONE, false, true},
};

constexpr size_t k_rows = sizeof(k_table) / sizeof(k_table[0]);
static_assert(k_rows <= k_signals_max, "t_signal_list holds every row");

// A signal that korvat ignores would stay ignored in the programs: the
// child of that mode must reset it.
constexpr bool ignored_ones_reset() {
    for (const t_signal_row &row : k_table)
        if ((row.prompt == DISP_IGNORED && row.child_prompt != CHILD_RESET) ||
            (row.script == DISP_IGNORED && row.child_script != CHILD_RESET))
            return false;
    return true;
}
static_assert(ignored_ones_reset(), "a child resets every signal korvat ignores in its mode");

// A handler of korvat's is reset by the exec itself, and a default action
// stays one: giving either another handler in the child would only cost a
// system call. Nothing but the prompt mode installs handlers.
constexpr bool handlers_left_to_exec() {
    for (const t_signal_row &row : k_table)
        if (((row.prompt == DISP_HANDLED || row.prompt == DISP_DEFAULT) &&
             row.child_prompt != CHILD_NOTHING) ||
            (row.script == DISP_DEFAULT && row.child_script != CHILD_NOTHING) ||
            row.script == DISP_HANDLED)
            return false;
    return true;
}
static_assert(handlers_left_to_exec(), "a handled or defaulted signal is left to the exec");

// korvat waits for its children: the end of a child is never ignored (nor
// kept, which may be ignored), and never blocked for a program.
constexpr bool children_waited_for() {
    size_t rows = 0;
    for (const t_signal_row &row : k_table)
        if (row.sig == SIGCHLD) {
            rows++;
            if (row.prompt == DISP_IGNORED || row.prompt == DISP_KEPT ||
                row.script == DISP_IGNORED || row.script == DISP_KEPT || !row.unblocked)
                return false;
        }
    return rows == 1;
}
static_assert(children_waited_for(), "the end of a child is at its default and unblocked");

// An unblocked signal is never held off around one of korvat's steps or a
// child's start: a program started meanwhile would inherit it blocked.
constexpr bool unblocked_ones_never_held() {
    for (const t_signal_row &row : k_table)
        if (row.unblocked &&
            (row.around != AROUND_NONE || row.child_prompt == CHILD_GUARD_IF_DEFAULT ||
             row.child_script == CHILD_GUARD_IF_DEFAULT))
            return false;
    return true;
}
static_assert(unblocked_ones_never_held(), "an unblocked signal is never held off");

// A row that depends on how korvat was started is one korvat keeps: its
// disposition at start-up is still the one in place when it is read.
constexpr bool conditional_ones_kept() {
    for (const t_signal_row &row : k_table)
        if (((row.child_prompt == CHILD_RESET_IF_IGNORED ||
              row.child_prompt == CHILD_GUARD_IF_DEFAULT) &&
             row.prompt != DISP_KEPT) ||
            ((row.child_script == CHILD_RESET_IF_IGNORED ||
              row.child_script == CHILD_GUARD_IF_DEFAULT) &&
             row.script != DISP_KEPT))
            return false;
    return true;
}
static_assert(conditional_ones_kept(),
              "a child's choice by the start-up disposition is a kept one");

// korvat stops itself with one signal, one that stops a process.
constexpr bool one_own_stop() {
    int sent = 0;

    for (const t_signal_row &row : k_table)
        if (row.around & AROUND_OWN_STOP_SENT) {
            if (row.sig != SIGTSTP && row.sig != SIGTTIN && row.sig != SIGTTOU)
                return false;
            sent++;
        }
    return sent == 1;
}
static_assert(one_own_stop(), "one stop signal stops korvat's own group");

constexpr bool one_row_each() {
    for (size_t i = 0; i < k_rows; i++)
        for (size_t j = i + 1; j < k_rows; j++)
            if (k_table[i].sig == k_table[j].sig)
                return false;
    return true;
}
static_assert(one_row_each(), "one row per signal");

// So that setting a row's disposition cannot fail: signal() refuses only a
// signal that does not exist or whose disposition is fixed.
constexpr bool every_one_changeable() {
    for (const t_signal_row &row : k_table)
        if (row.sig <= 0 || row.sig >= NSIG || row.sig == SIGKILL || row.sig == SIGSTOP)
            return false;
    return true;
}
static_assert(every_one_changeable(), "every row's disposition can be set");

// The mask korvat's programs start with (zu_signals_start); until then, none.
sigset_t g_programs_mask{};

template <class Pick>
t_signal_list pick(Pick wanted) {
    t_signal_list list{};

    for (const t_signal_row &row : k_table)
        if (wanted(row))
            list.sig[list.count++] = row.sig;
    return list;
}

} // namespace

void zu_signals_start(bool prompt, std::span<const t_signal_handler> handlers) {
    sigset_t unblocked;

    sigemptyset(&unblocked);
    for (const t_signal_row &row : k_table) {
        const e_disposition disposition = prompt ? row.prompt : row.script;
        void (*action)(int) = disposition == DISP_IGNORED ? SIG_IGN : SIG_DFL;
        if (disposition == DISP_HANDLED)
            for (const t_signal_handler &handler : handlers)
                if (handler.sig == row.sig)
                    action = handler.run;
        // cannot fail: every row's disposition can be set
        if (disposition != DISP_KEPT)
            (void)signal(row.sig, action);
        if (row.unblocked)
            sigaddset(&unblocked, row.sig);
    }
    // one call unblocks them and tells the mask korvat was started with
    sigset_t started;
    sigemptyset(&g_programs_mask);
    if (sigprocmask(SIG_UNBLOCK, &unblocked, &started) == 0)
        for (int sig = 1; sig < NSIG; sig++)
            if (sigismember(&started, sig) == 1 && sigismember(&unblocked, sig) == 0)
                sigaddset(&g_programs_mask, sig);
}

void zu_signals_mask_back() {
    sigprocmask(SIG_SETMASK, &g_programs_mask, nullptr);
}

t_child_signals zu_signals_child(bool prompt) {
    t_child_signals child{};

    for (const t_signal_row &row : k_table) {
        const e_in_child what = prompt ? row.child_prompt : row.child_script;
        bool reset = what == CHILD_RESET;
        if (what == CHILD_RESET_IF_IGNORED || what == CHILD_GUARD_IF_DEFAULT) {
            // the disposition korvat was started with decides (asked once)
            struct sigaction act {};
            sigaction(row.sig, nullptr, &act);
            if (what == CHILD_RESET_IF_IGNORED)
                reset = act.sa_handler == SIG_IGN;
            else if (act.sa_handler == SIG_DFL) {
                child.guard.sig[child.guard.count++] = row.sig;
                reset = true;
            }
        }
        if (reset)
            child.reset.sig[child.reset.count++] = row.sig;
    }
    return child;
}

t_signal_list zu_signals_writer() {
    return pick([](const t_signal_row &row) { return row.writer_default; });
}

t_signal_list zu_signals_list(unsigned around) {
    return pick([around](const t_signal_row &row) { return (row.around & around) != 0; });
}

sigset_t zu_signals_set(unsigned around) {
    sigset_t set;

    sigemptyset(&set);
    for (int sig : zu_signals_list(around))
        sigaddset(&set, sig);
    return set;
}
