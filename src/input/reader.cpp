// The interpreter's inputs, built on libzux's line reader where readline
// does not read them, and the key reader that readline uses at a terminal.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "data/owners.h"
#include "editing/readline_api.h"
#include "input/input.h"
#include "input/terminal.h"
#include "libzux/libzux.h"
#include "signals/signals.h"

namespace {

t_reader g_stdin{};
// the interpreter's keyboard-signal effects, for standard input
void (*g_on_keys)() = nullptr;
bool g_terminal = false;
// whether readline reads the terminal (else korvat's reader does)
bool g_editing = false;
// the prompt of the line being read at a terminal without readline, written
// again after a Ctrl-C; null between lines
const char *g_prompt = nullptr;
// whether the lines are prompted: prompts and a transcript for standard input
// that is not a terminal (readline prompts at a terminal)
bool g_prompted = false;
// whether the next line is the first one of a script file, skipped when it
// starts with "#!"
bool g_first_of_file = false;
bool g_in_body = false;
// The prompt of a body line read from input that is not a terminal: owed
// for each read (zu_write_owe_piece), so that a body's prompts go out
// together once the body is over or anything else happens: the same bytes
// as one prompt before each line, without one write per line.
const char k_body_prompt[] = "> ";

// lines that readline gave at once; those from g_typed_next on are not
// handed out yet
std::vector<std::string> g_typed;
size_t g_typed_next = 0;

// Whether the line readline is reading holds pasted text. Only such a line
// is cut at its line feeds: any other line feed in a line came from a key
// (a quoted line feed) and ends no line.
bool g_pasted = false;

// The start of a bracketed paste: noted, then readline's own.
int paste_begin(int count, int key) {
    g_pasted = true;
    return rl.bracketed_paste_begin(count, key);
}

// rl_startup_hook, run as each readline() starts, once readline has set up
// its key bindings and read the user's: wherever the start of a paste is
// bound to readline's own function, it is bound to paste_begin instead.
int bind_paste_begin() {
    static const char k_paste_start[] = "\033[200~";

    for (const char *name : {"emacs-standard", "vi-insert", "vi-command"}) {
        Keymap map = rl.get_keymap_by_name(name);
        if (map && rl.function_of_keyseq(k_paste_start, map, nullptr) == rl.bracketed_paste_begin)
            rl.bind_keyseq_in_map(k_paste_start, paste_begin, map);
    }
    return 0;
}

// The terminal's input opened a second time, non-blocking, for the key
// reader; -1 when that open failed and keys are read from descriptor 0.
// A signal key empties the terminal's input queue: a key that the wait saw
// can be gone when the read comes, and a blocking read would then sleep
// through the signal's effect until the next key. The flag belongs to this
// open alone, so descriptor 0, which programs share, stays as it is.
int g_keys_fd = -1;

// readline's key reader at the terminal: one byte per read, like readline's
// own, so that a program started next gets every key typed after the line.
// readline only notes a signal it catches when it arrives and acts on it at
// its next check; its own key reader checks before it waits, so a signal
// that comes between that check and the wait would have no effect (no
// redrawn prompt, no Ctrl-\ bytes) until the next key. So the signals that
// readline catches (the signal table's AROUND_KEY_WAIT) stay blocked from
// the check to the wait, and the wait
// (pselect) lets them in atomically: a signal is either seen by the check or
// ends the wait. After a signal, readline's handling runs (which runs the
// interpreter's handler) and then the signal hook, as readline does after an
// interrupted wait; when the hook ended the line (rl_done), a line feed is
// the key, as readline's own event path gives. A read that fails with EIO
// because another process group holds the terminal (a program took it and
// is gone, or the shell that started korvat took it back) has korvat's
// group hold it again (zu_terminal_reclaim: taken back, or given back while
// korvat waits stopped) and reads on.
int terminal_getc(FILE *stream) {
    static const sigset_t caught = zu_signals_set(AROUND_KEY_WAIT);
    const int wait_fd = fileno(stream);
    const int read_fd = g_keys_fd != -1 ? g_keys_fd : wait_fd;
    const t_keys &keys = zu_keys();
    int reclaims = 0;
    sigset_t before;

    while (true) {
        sigprocmask(SIG_BLOCK, &caught, &before);
        if (rl.pending_signal() != 0 ||
            (*rl.signal_event_hook && (keys.interrupt.load() || keys.quit.load()))) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            rl.check_signals();
            if (*rl.signal_event_hook)
                (*rl.signal_event_hook)();
            if (*rl.done)
                return '\n';
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(wait_fd, &readable);
        int ready = pselect(wait_fd + 1, &readable, nullptr, nullptr, nullptr, &before);
        int err = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready == -1) {
            if (err == EINTR)
                continue;
            return (*rl.readline_state & RL_STATE_READCMD) ? READERR : EOF;
        }
        unsigned char c;
        ssize_t got = read(read_fd, &c, 1);
        if (got == 1)
            return c;
        if (got == 0)
            return EOF;
        if (errno == EINTR || (read_fd == g_keys_fd && errno == EAGAIN))
            continue;
        if (errno == EAGAIN && zu_clear_nonblock(read_fd))
            continue;
        if (errno == EIO && zu_terminal_reclaim(reclaims))
            continue;
        return (*rl.readline_state & RL_STATE_READCMD) ? READERR : EOF;
    }
}

} // namespace

t_keys &zu_keys() {
    static t_keys keys;

    return keys;
}

namespace {
// After each read of standard input: the keyboard signals noted while the
// reader waited take their effect.
void keys_after_read() {
    const t_keys &keys = zu_keys();

    if (g_on_keys && (keys.interrupt.load() || keys.quit.load()))
        g_on_keys();
}

// At a terminal without readline: waits until the terminal hands over what
// was typed, acting on the keyboard signals that come meanwhile. The
// terminal gives a line only once it is complete, so a signal seen here
// finds none of it read, and the line that Ctrl-C threw away is the
// terminal's own. The signals that interrupt a wait (the signal table's
// AROUND_KEY_WAIT) are held blocked from the check to the wait, which lets
// them in atomically, as in the key reader.
void wait_for_typing() {
    static const sigset_t caught = zu_signals_set(AROUND_KEY_WAIT);
    const t_keys &keys = zu_keys();
    sigset_t before;

    while (true) {
        sigprocmask(SIG_BLOCK, &caught, &before);
        if (keys.interrupt.load() || keys.quit.load()) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            g_on_keys();
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(0, &readable);
        int ready = pselect(1, &readable, nullptr, nullptr, nullptr, &before);
        int err = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // readable, or a failure that the read meets again and reports
        if (ready != -1 || err != EINTR)
            return;
    }
}

// A line typed at a terminal without readline: the prompt, then the line
// as the terminal's own editing hands it over (it echoes what is typed), by
// korvat's reader. None at the end of input.
std::optional<std::string> plain_typed_line(const char *prompt) {
    std::string line;

    zu_write_all(1, prompt, std::strlen(prompt));
    g_prompt = prompt;
    wait_for_typing();
    e_read got = zu_reader_line(g_stdin, line);
    g_prompt = nullptr;
    if (got != READ_LINE)
        return std::nullopt;
    return line;
}
} // namespace

void zu_input_start(void (*on_keys)()) {
    g_on_keys = on_keys;
    g_terminal = isatty(0);
    g_prompted = true;
    if (g_terminal)
        zu_terminal_start();
    if (g_terminal && zu_readline_load() == 0) {
        g_editing = true;
        g_keys_fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        *rl.getc_function = terminal_getc;
        *rl.startup_hook = bind_paste_begin;
    } else
        zu_reader_init(g_stdin, 0, keys_after_read);
}

void zu_input_start_text(std::string_view text) {
    zu_reader_init_text(g_stdin, text);
}

void zu_input_start_file(int fd) {
    zu_reader_init_private(g_stdin, fd);
    g_first_of_file = true;
}

bool zu_input_terminal() {
    return g_terminal;
}

bool zu_input_editing() {
    return g_editing;
}

bool zu_input_prompted() {
    return g_prompted;
}

std::optional<std::string> zu_input_script_line() {
    std::string line;

    while (zu_reader_line(g_stdin, line) == READ_LINE) {
        const bool first = g_first_of_file;
        g_first_of_file = false;
        if (!(first && line.starts_with("#!")))
            return line;
    }
    return std::nullopt;
}

bool zu_input_text_over() {
    // only a text is held whole, with no descriptor to read more from
    if (g_prompted || g_stdin.fd != -1)
        return false;
    const std::string_view rest(g_stdin.buf.get() + g_stdin.pos, g_stdin.len - g_stdin.pos);
    return rest.find_first_not_of(" \n") == std::string_view::npos;
}

t_reader &zu_input_reader() {
    return g_stdin;
}

void zu_input_give_back() {
    // only standard input is shared with the programs
    if (!g_terminal && g_stdin.fd == 0)
        zu_reader_give_back(g_stdin);
}

int zu_input_error() {
    return g_terminal ? 0 : g_stdin.error;
}

std::optional<std::string> zu_input_typed_line(const char *prompt) {
    if (!g_editing)
        return plain_typed_line(prompt);
    if (g_typed_next == g_typed.size()) {
        g_typed.clear();
        g_typed_next = 0;
        g_pasted = false;
        zu_str raw(rl.readline(prompt));
        if (!raw)
            return std::nullopt;
        std::string_view text(raw.get());
        if (g_pasted) {
            // the line feed that ends the last pasted line ends no line of
            // its own
            if (!text.empty() && text.back() == '\n')
                text.remove_suffix(1);
            size_t nl;
            while ((nl = text.find('\n')) != std::string_view::npos) {
                g_typed.emplace_back(text.substr(0, nl));
                text.remove_prefix(nl + 1);
            }
        }
        g_typed.emplace_back(text);
    }
    return std::move(g_typed[g_typed_next++]);
}

void zu_input_drop_typed() {
    g_typed.clear();
    g_typed_next = 0;
}

void zu_input_prompt_again() {
    if (g_prompt)
        zu_write_all(1, g_prompt, std::strlen(g_prompt));
}

std::optional<std::string> zu_input_body_line() {
    if (g_editing) {
        // readline looks at rl_done only on its periodic event path, which
        // is needed just while a SIGINT may cancel the body: at the prompt
        // the signal hook alone serves, and korvat sleeps while it waits
        rl_hook_func_t *periodic = *rl.event_hook;
        *rl.event_hook = *rl.signal_event_hook;
        g_in_body = true;
        std::optional<std::string> line = zu_input_typed_line(k_body_prompt);
        g_in_body = false;
        *rl.event_hook = periodic;
        return line;
    }
    if (g_terminal)
        return plain_typed_line(k_body_prompt);
    std::string line;
    // the read pays what else is owed (the command line's transcript) and
    // leaves the prompts owed
    if (g_prompted)
        zu_write_owe_piece(1, k_body_prompt, sizeof(k_body_prompt) - 1);
    if (zu_reader_line(g_stdin, line) != READ_LINE)
        return std::nullopt;
    return line;
}

bool zu_input_in_body() {
    return g_in_body;
}
