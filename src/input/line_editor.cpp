// readline driven one key at a time: korvat's wait for keys, readline's reads
// inside a key, the effects of the keyboard signals on the line, and the
// line feeds that came from a paste.

#include "input/line_editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/select.h>
#include <unistd.h>

#include "data/owners.h"
#include "editing/readline_api.h"
#include "input/input.h"
#include "input/terminal.h"
#include "libzux/libzux.h"
#include "signals/signals.h"

namespace {

// readline's key that gives up what it is doing (Ctrl-G)
constexpr int k_abort_key = 7;

// The editor that readline's callbacks act on (terminal_getc, the startup
// and display hooks, the paste's binding, on_line): readline calls them
// without an argument of korvat's, so this is their one way to it. Set by
// zu_editor_start to the input's editor, which lives for the whole run.
t_editor *g_editor = nullptr;

// The line as readline holds it now.
std::string_view line_now() {
    return std::string_view(*rl.line_buffer, static_cast<size_t>(*rl.end));
}

// Follows the pasted line feeds through one change that turned the text
// `pasted.shown` into `to`, the cursor now at `to_point`; when `from_paste`,
// the line feeds the change put in came from a paste. The change is taken
// to be one stretch replaced by another; where that stretch could lie at
// several places (a line feed typed beside a pasted one), it lies where
// keys make their changes: text put in ends at the cursor, text taken out
// began there.
void follow_change(t_editor &ed, std::string_view to, size_t to_point, bool from_paste) {
    t_pasted &p = ed.pasted;
    const std::string_view from = p.shown;
    const size_t shorter = std::min(from.size(), to.size());
    size_t prefix = 0;
    size_t suffix = 0;

    while (prefix < shorter && from[prefix] == to[prefix])
        prefix++;
    while (suffix < shorter && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        suffix++;
    // the stretch starts at `at` and leaves `kept` bytes after it alone; it
    // can be empty on one side when the common start and end cover the
    // shorter text, and it may then start anywhere from `lowest` to `prefix`
    size_t at = prefix;
    size_t kept = std::min(suffix, shorter - prefix);
    const size_t lowest = shorter - suffix;
    if (lowest <= prefix) {
        if (to.size() > from.size())
            at = to_point >= to.size() - from.size() ? to_point - (to.size() - from.size()) : 0;
        else if (to.size() < from.size())
            at = to_point;
        at = std::clamp(at, lowest, prefix);
        kept = shorter - at;
    }
    const size_t old_end = from.size() - kept;
    const size_t new_end = to.size() - kept;

    std::vector<size_t> breaks;
    bool lost = false;
    for (size_t pos : p.breaks) {
        if (pos < at)
            breaks.push_back(pos);
        else if (pos >= old_end)
            breaks.push_back(pos - old_end + new_end);
        else
            lost = true;
    }
    if (from_paste)
        for (size_t pos = at; pos < new_end; pos++)
            if (to[pos] == '\n')
                breaks.push_back(pos);
    std::sort(breaks.begin(), breaks.end());
    if (lost) {
        p.before_loss = p.shown;
        p.breaks_lost = p.breaks;
    }
    if (!p.before_loss.empty() && to == p.before_loss)
        breaks = p.breaks_lost;
    p.breaks = std::move(breaks);
    p.shown.assign(to);
}

// After readline's handling of keys: the pasted line feeds follow the
// change they made to the line (nothing to do while there is none).
void follow_keys(t_editor &ed) {
    if (ed.pasted.breaks.empty() && ed.pasted.before_loss.empty())
        return;
    follow_change(ed, line_now(), static_cast<size_t>(*rl.point), false);
}

// The start of a bracketed paste: readline's own, and the line feeds that it
// put into the line are noted as pasted.
int paste_begin(int count, int key) {
    t_editor &ed = *g_editor;
    follow_keys(ed);
    if (ed.pasted.breaks.empty() && ed.pasted.before_loss.empty())
        ed.pasted.shown.assign(line_now());
    ed.in_paste = true;
    const int result = rl.bracketed_paste_begin(count, key);
    ed.in_paste = false;
    follow_change(ed, line_now(), static_cast<size_t>(*rl.point), true);
    return result;
}

// rl_startup_hook, run as each line starts, once readline has set up its key
// bindings and read the user's: wherever the start of a paste is bound to
// readline's own function, it is bound to paste_begin instead.
int bind_paste_begin() {
    static const char k_paste_start[] = "\033[200~";

    for (const char *name : {"emacs-standard", "vi-insert", "vi-command"}) {
        Keymap map = rl.get_keymap_by_name(name);
        if (map && rl.function_of_keyseq(k_paste_start, map, nullptr) == rl.bracketed_paste_begin)
            rl.bind_keyseq_in_map(k_paste_start, paste_begin, map);
    }
    return 0;
}

// readline's handler of the line once Enter (or the end of input) ended it.
void on_line(char *line) {
    t_editor &ed = *g_editor;
    ed.done = true;
    ed.line.reset(line);
    rl.callback_handler_remove();
}

// What korvat's wait for a key ended with.
enum e_wait {
    WAIT_KEY,   // a key was read
    WAIT_NOTED, // a signal was noted that the caller acts on
    WAIT_END,   // the input ended or cannot be read
};

// A signal that readline caught: readline's handling (which may end korvat,
// with the terminal's modes put back), korvat's mask kept.
void readline_signal() {
    sigset_t mask;

    sigprocmask(SIG_SETMASK, nullptr, &mask);
    rl.check_signals();
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Which of korvat's signals end a wait for a key.
enum e_watch {
    WATCH_ALL,       // between keys: the keyboard signals, the line given up
    WATCH_INTERRUPT, // inside readline's handling of a key: what ends it
    WATCH_NONE,      // nothing: the keys alone
};

// Whether one of the signals that `watch` looks for was noted (zu_keys), or
// the line being read is to be given up.
bool noted(const t_editor &ed, e_watch watch) {
    const t_keys &keys = zu_keys();

    if (watch == WATCH_NONE)
        return false;
    return keys.interrupt.load() || (watch == WATCH_ALL && keys.quit.load()) ||
           (ed.give_up && ed.give_up());
}

// Waits for a key of the terminal and reads it into `key`, one byte per
// read, so that a program started next gets every key typed after the line.
// A signal is either seen by the checks or ends the wait: the signals that
// readline catches (the signal table's AROUND_KEY_WAIT) stay blocked from
// the checks to the wait, which lets them in atomically. A signal key also
// empties the terminal's input queue, so the read goes through the
// non-blocking open and an empty read waits again. A read that fails with
// EIO because another process group holds the terminal (a program took it
// and is gone, or the shell that started korvat took it back) has korvat's
// group hold it again (zu_terminal_reclaim: taken back, or given back while
// korvat waits stopped) and reads on.
e_wait wait_key(t_editor &ed, e_watch watch, int &key) {
    const int wait_fd = fileno(*rl.instream);
    const int read_fd = ed.keys_fd != -1 ? ed.keys_fd : wait_fd;
    int reclaims = 0;
    sigset_t before;

    // A key typed ahead (the rest of a line sent at once, a paste) is taken
    // with one read of the non-blocking open, after the same checks and
    // without the wait; when none is there yet the wait below takes over.
    if (ed.keys_fd != -1 && rl.pending_signal() == 0 && !noted(ed, watch)) {
        unsigned char c;
        if (read(ed.keys_fd, &c, 1) == 1) {
            key = c;
            return WAIT_KEY;
        }
    }
    while (true) {
        sigprocmask(SIG_BLOCK, &ed.key_wait_set, &before);
        const bool readline_has = rl.pending_signal() != 0;
        const bool korvat_has = !readline_has && noted(ed, watch);
        if (readline_has || korvat_has) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            if (korvat_has)
                return WAIT_NOTED;
            readline_signal();
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(wait_fd, &readable);
        const int ready = pselect(wait_fd + 1, &readable, nullptr, nullptr, nullptr, &before);
        const int err = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready == -1) {
            if (err == EINTR)
                continue;
            return WAIT_END;
        }
        // a signal key wakes the wait first, but the keys typed after it
        // may be there by the time the wait looks: the signal, let in just
        // now, comes before them
        if (rl.pending_signal() != 0 || noted(ed, watch))
            continue;
        unsigned char c;
        const ssize_t got = read(read_fd, &c, 1);
        if (got == 1) {
            key = c;
            return WAIT_KEY;
        }
        if (got == 0)
            return WAIT_END;
        if (errno == EINTR || (read_fd == ed.keys_fd && errno == EAGAIN))
            continue;
        if (errno == EAGAIN && zu_clear_nonblock(read_fd))
            continue;
        if (errno == EIO && zu_terminal_reclaim(ed.input->terminal, reclaims))
            continue;
        return WAIT_END;
    }
}

// readline's key reader (rl_getc_function). Its first read for a key gets
// the key that korvat's wait read; any other is a read of readline's own
// inside the handling of a key (a question, the pager, a paste, the keys
// typed ahead of a self-inserting one), which waits here. A Ctrl-C there is
// answered the way readline's own path out of that command takes: "n" (no to
// the question, the end of the pager), or inside a paste the sequence that
// ends it; then NUL, which ends the taking of keys typed ahead and does
// nothing else (the end of input would accept the line). The Ctrl-C itself
// waits for readline to be back. A command that still reads on gets the
// keys that are typed.
int terminal_getc(FILE *) {
    static const std::string_view k_paste_end = "\033[201~";
    constexpr size_t k_max_answers = 16;
    t_editor &ed = *g_editor;

    if (ed.key != -1) {
        const int key = ed.key;
        ed.key = -1;
        return key;
    }
    int key;
    e_wait waited = wait_key(ed, ed.answered < k_max_answers ? WATCH_INTERRUPT : WATCH_NONE, key);
    if (waited == WAIT_NOTED) {
        const std::string_view answer = ed.in_paste ? k_paste_end : "n";
        const size_t at = ed.answered++;
        return at < answer.size() ? static_cast<unsigned char>(answer[at]) : 0;
    }
    // Ctrl-G in the pager would make readline give up the whole key, and
    // with it what it holds for the list: it ends the list instead
    if (waited == WAIT_KEY)
        return ed.listing && key == k_abort_key ? 'n' : key;
    return (*rl.readline_state & RL_STATE_READCMD) ? READERR : EOF;
}

// korvat's own bytes for the line's display, after readline's (which
// readline has sent out by the time it returns).
void display(const t_editor &ed, const void *bytes, size_t size) {
    zu_write_all(ed.input->display_fd, bytes, size);
}

// The answer to the question before a long list of matches, taken as
// readline takes it: yes (y, Y, blank) or no (n, N, DEL, Ctrl-G, the end of
// input); any other key rings the bell.
bool show_them_all(const t_editor &ed, int count) {
    const std::string question =
        "Display all " + std::to_string(count) + " possibilities? (y or n)";

    display(ed, question.data(), question.size());
    while (true) {
        const int c = rl.read_key();
        if (c == 'y' || c == 'Y' || c == ' ')
            return true;
        if (c == 'n' || c == 'N' || c == 0x7f || c == k_abort_key || c < 0)
            return false;
        rl.ding();
    }
}

// rl_completion_display_matches_hook: the list of matches as readline shows
// it, with its question first when it is long and its pager. readline asks
// and pages only where its caller waits for the keys inside it, which the
// callback interface does not: the mark of that interface is taken off
// while the list is shown (and put back by the key loop should readline
// leave the list by a jump).
void show_matches(char **matches, int count, int longest) {
    t_editor &ed = *g_editor;

    if (*rl.completion_query_items > 0 && count >= *rl.completion_query_items) {
        rl.crlf();
        if (!show_them_all(ed, count)) {
            rl.crlf();
            rl.forced_update_display();
            return;
        }
    }
    ed.listing = true;
    *rl.readline_state &= ~RL_STATE_CALLBACK;
    rl.display_match_list(matches, count, longest);
    *rl.readline_state |= RL_STATE_CALLBACK;
    ed.listing = false;
    rl.forced_update_display();
}

// Starts readline on a new line after `prompt`, which readline draws. Its
// handlers stay in place for the whole line (rl_persistent_signal_handlers),
// but those of the signals that korvat handles itself are put back in place
// of readline's at once, with the signals held off meanwhile.
void start_line(t_editor &ed, const char *prompt) {
    const t_signal_list &caught = ed.own_list;
    struct sigaction own[k_signals_max];
    sigset_t mask;

    sigprocmask(SIG_BLOCK, &ed.key_wait_set, &mask);
    for (size_t i = 0; i < caught.count; i++)
        sigaction(caught.sig[i], nullptr, &own[i]);
    ed.done = false;
    ed.pasted = t_pasted{};
    rl.callback_handler_install(prompt, on_line);
    for (size_t i = 0; i < caught.count; i++)
        sigaction(caught.sig[i], &own[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// The signals among those that readline catches that korvat has a handler
// of its own for (neither the default action nor ignored).
t_signal_list own_handlers(const t_signal_list &caught) {
    t_signal_list own{};

    for (const int sig : caught) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
            now.sa_handler != SIG_IGN)
            own.sig[own.count++] = sig;
    }
    return own;
}

// Gives up whatever readline holds for the line being read: the state kept
// between keys (a search, a key sequence, a numeric argument), a key pushed
// back to be read again, the undo list and the saved line of a walk through
// the history, the text; readline lets go of the terminal. (The next line,
// as any line readline starts, looks at the history from its newest line.)
void drop_line() {
    rl.callback_sigcleanup();
    rl.clear_pending_input();
    rl.free_line_state();
    rl.replace_line("", 0);
    rl.callback_handler_remove();
}

// The C library's stream on standard error, looked up here rather than
// named: a name of the C library's data that korvat's code refers to costs
// every start of korvat a lookup, a script's too.
FILE *standard_error() {
    void *err = dlsym(RTLD_DEFAULT, "stderr");

    return err ? *static_cast<FILE **>(err) : nullptr;
}

} // namespace

void zu_editor_start(t_editor &ed, s_input_state &in) {
    FILE *err = in.display_fd == 2 ? standard_error() : nullptr;

    g_editor = &ed;
    ed.keys_fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ed.input = &in;
    ed.key_wait_set = zu_signals_set(AROUND_KEY_WAIT);
    ed.own_list = own_handlers(zu_signals_list(AROUND_KEY_WAIT));
    // readline draws on its stream, korvat's bytes follow on the same
    // descriptor
    if (err)
        *rl.outstream = err;
    else
        in.display_fd = 1;
    *rl.readline_name = "korvat";
    *rl.getc_function = terminal_getc;
    *rl.startup_hook = bind_paste_begin;
    *rl.completion_display_matches_hook = show_matches;
    *rl.persistent_signal_handlers = 1;
    // readline takes the locale's character classes (LC_CTYPE) from the
    // environment as it initialises: before it measures the first prompt,
    // which starting a line does first
    rl.initialize();
}

t_edited zu_editor_read(t_editor &ed, const char *prompt, bool (*give_up)()) {
    t_edited got;

    ed.prompt = prompt;
    ed.give_up = give_up;
    start_line(ed, prompt);
    while (!ed.done) {
        int key;
        const e_wait waited = wait_key(ed, WATCH_ALL, key);
        if (waited == WAIT_KEY) {
            ed.key = key;
            ed.answered = 0;
            // readline reads the key unless it has input of its own first
            for (int turn = 0; turn < 8 && ed.key != -1 && !ed.done; turn++)
                rl.callback_read_char();
            ed.key = -1;
            if (ed.listing) {
                *rl.readline_state |= RL_STATE_CALLBACK;
                ed.listing = false;
            }
            if (!ed.done)
                follow_keys(ed);
            continue;
        }
        if (waited == WAIT_NOTED && !(give_up && give_up())) {
            ed.input->on_keys(*ed.input);
            continue;
        }
        // the end of the input, or the line given up
        if (waited == WAIT_NOTED)
            rl.echo_signal_char(SIGINT);
        drop_line();
        display(ed, "\n", 1);
        break;
    }
    if (ed.done && ed.line) {
        std::string_view text(ed.line.get());
        if (!ed.pasted.breaks.empty() || !ed.pasted.before_loss.empty())
            follow_change(ed, text, text.size(), false);
        got.line.emplace(text);
        got.pasted_breaks = std::move(ed.pasted.breaks);
    }
    ed.line.reset();
    ed.pasted = t_pasted{};
    ed.prompt = nullptr;
    ed.give_up = nullptr;
    return got;
}

void zu_editor_interrupt(t_editor &ed) {
    if (!ed.prompt) {
        rl.replace_line("", 0);
        rl.on_new_line();
        display(ed, "\n", 1);
        rl.redisplay();
        return;
    }
    rl.echo_signal_char(SIGINT);
    drop_line();
    display(ed, "\n", 1);
    start_line(ed, ed.prompt);
}

void zu_editor_clear(t_editor &ed) {
    if (ed.prompt)
        rl.echo_signal_char(SIGQUIT);
    rl.replace_line("", 0);
    rl.redisplay();
}
