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
#include "input/line_editor.h"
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

// Whether the body line being read is given up (a Ctrl-C cancelled its
// here-document).
bool (*g_body_given_up)() = nullptr;

// Where the display of the line goes: the prompts, what readline draws, and
// korvat's own bytes for the keyboard signals. At a terminal it is standard
// output when that is the terminal, else standard error, so that a
// redirected standard output gets only what the commands write; for other
// input, the transcript, standard output.
int g_display_fd = 1;

// The terminal's input opened a second time, non-blocking, for the key
// reader; -1 when that open failed and keys are read from descriptor 0.
// A signal key empties the terminal's input queue: a key that the wait saw
// can be gone when the read comes, and a blocking read would then sleep
// through the signal's effect until the next key. The flag belongs to this
// open alone, so descriptor 0, which programs share, stays as it is.
int g_keys_fd = -1;

// The line that readline handed over, cut at the line feeds that came from
// a paste, into g_typed: each pasted line is a line of its own, and the line
// feed that ends the last of them ends no line of its own. Any other line
// feed (a quoted one) ends no line.
void keep_typed(const t_edited &got) {
    std::string_view text(*got.line);
    size_t start = 0;

    for (size_t nl : got.pasted_breaks) {
        g_typed.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (got.pasted_breaks.empty() || start < text.size())
        g_typed.emplace_back(text.substr(start));
}

} // namespace

t_keys &zu_keys() {
    static t_keys keys;

    return keys;
}

namespace {
// After each read of standard input: the keyboard signals noted while the
// reader waited take their effect.
void keys_after_read(void *) {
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

    zu_write_all(g_display_fd, prompt, std::strlen(prompt));
    g_prompt = prompt;
    wait_for_typing();
    e_read got = zu_reader_line(g_stdin, line);
    g_prompt = nullptr;
    if (got != READ_LINE)
        return std::nullopt;
    return line;
}
} // namespace

void zu_input_start(void (*on_keys)(), bool (*body_given_up)()) {
    g_on_keys = on_keys;
    g_body_given_up = body_given_up;
    g_terminal = isatty(0);
    g_prompted = true;
    if (g_terminal) {
        zu_terminal_start();
        g_display_fd = isatty(1) ? 1 : 2;
    }
    if (g_terminal && zu_readline_load() == 0) {
        g_editing = true;
        g_keys_fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        zu_editor_start(g_keys_fd, g_display_fd, on_keys);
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
        const t_edited got = zu_editor_read(prompt, g_in_body ? g_body_given_up : nullptr);
        if (!got.line)
            return std::nullopt;
        keep_typed(got);
    }
    return std::move(g_typed[g_typed_next++]);
}

void zu_input_drop_typed() {
    g_typed.clear();
    g_typed_next = 0;
}

int zu_input_display_fd() {
    return g_display_fd;
}

void zu_input_interrupted() {
    zu_input_drop_typed();
    if (g_editing) {
        zu_editor_interrupt();
        return;
    }
    zu_write_all(g_display_fd, "\n", 1);
    if (g_prompt)
        zu_write_all(g_display_fd, g_prompt, std::strlen(g_prompt));
}

void zu_input_emptied() {
    if (g_editing)
        zu_editor_clear();
}

bool zu_input_body_line(std::string &line) {
    std::optional<std::string> typed;

    if (g_editing) {
        g_in_body = true;
        typed = zu_input_typed_line(k_body_prompt);
        g_in_body = false;
    } else if (g_terminal) {
        typed = plain_typed_line(k_body_prompt);
    } else {
        // the read pays what else is owed (the command line's transcript)
        // and leaves the prompts owed
        if (g_prompted)
            zu_write_owe_piece(1, k_body_prompt, sizeof(k_body_prompt) - 1);
        return zu_reader_line(g_stdin, line) == READ_LINE;
    }
    if (!typed)
        return false;
    line = std::move(*typed);
    return true;
}

std::string_view zu_input_body_run() {
    if (g_terminal)
        return std::string_view();
    return zu_reader_lines(g_stdin);
}

void zu_input_body_take(size_t bytes, size_t lines) {
    if (g_prompted)
        zu_write_owe_piece(1, k_body_prompt, sizeof(k_body_prompt) - 1, lines);
    zu_reader_take(g_stdin, bytes);
}
