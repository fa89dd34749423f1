// The interpreter's inputs, built on libzux's line reader where readline
// does not read them, and the key reader that readline uses at a terminal.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// The prompt of a body line read from input that is not a terminal: owed
// for each read (zu_write_owe_piece), so that a body's prompts go out
// together once the body is over or anything else happens: the same bytes
// as one prompt before each line, without one write per line.
const char k_body_prompt[] = "> ";

// The line that readline handed over, cut at the line feeds that came from
// a paste, into in.typed: each pasted line is a line of its own, and the
// line feed that ends the last of them ends no line of its own. Any other
// line feed (a quoted one) ends no line.
void keep_typed(t_input_state &in, const t_edited &got) {
    std::string_view text(*got.line);
    size_t start = 0;

    for (size_t nl : got.pasted_breaks) {
        in.typed.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (got.pasted_breaks.empty() || start < text.size())
        in.typed.emplace_back(text.substr(start));
}

} // namespace

t_keys &zu_keys() {
    static t_keys keys;

    return keys;
}

namespace {
// After each read of standard input (`arg`: the input): the keyboard
// signals noted while the reader waited take their effect.
void keys_after_read(void *arg) {
    t_input_state &in = *static_cast<t_input_state *>(arg);
    const t_keys &keys = zu_keys();

    if (in.on_keys && (keys.interrupt.load() || keys.quit.load()))
        in.on_keys(in);
}

// At a terminal without readline: waits until the terminal hands over what
// was typed, acting on the keyboard signals that come meanwhile. The
// terminal gives a line only once it is complete, so a signal seen here
// finds none of it read, and the line that Ctrl-C threw away is the
// terminal's own. The signals that interrupt a wait (the signal table's
// AROUND_KEY_WAIT) are held blocked from the check to the wait, which lets
// them in atomically, as in the key reader.
void wait_for_typing(t_input_state &in) {
    const sigset_t caught = zu_signals_set(AROUND_KEY_WAIT);
    const t_keys &keys = zu_keys();
    sigset_t before;

    while (true) {
        sigprocmask(SIG_BLOCK, &caught, &before);
        if (keys.interrupt.load() || keys.quit.load()) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            in.on_keys(in);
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
std::optional<std::string> plain_typed_line(t_input_state &in, const char *prompt) {
    std::string line;

    zu_write_all(in.display_fd, prompt, std::strlen(prompt));
    in.typing_prompt = prompt;
    wait_for_typing(in);
    e_read got = zu_reader_line(in.reader, line);
    in.typing_prompt = nullptr;
    if (got != READ_LINE)
        return std::nullopt;
    return line;
}
} // namespace

void zu_input_start(t_input_state &in, void (*on_keys)(t_input_state &), bool (*body_given_up)()) {
    in.on_keys = on_keys;
    in.body_given_up = body_given_up;
    in.at_terminal = isatty(0);
    in.prompted = true;
    if (in.at_terminal) {
        zu_terminal_start(in.terminal);
        in.display_fd = isatty(1) ? 1 : 2;
    }
    in.prompt_visible = in.at_terminal || isatty(1);
    if (in.at_terminal && zu_readline_load() == 0) {
        in.editing = true;
        zu_editor_start(in.editor, in);
    } else
        zu_reader_init(in.reader, 0, keys_after_read, &in);
}

void zu_input_start_text(t_input_state &in, std::string_view text) {
    zu_reader_init_text(in.reader, text);
}

void zu_input_start_file(t_input_state &in, int fd) {
    zu_reader_init_private(in.reader, fd);
    in.first_of_file = true;
}

bool zu_input_terminal(const t_input_state &in) {
    return in.at_terminal;
}

bool zu_input_editing(const t_input_state &in) {
    return in.editing;
}

bool zu_input_prompted(const t_input_state &in) {
    return in.prompted;
}

std::optional<std::string> zu_input_script_line(t_input_state &in) {
    std::string line;

    while (zu_reader_line(in.reader, line) == READ_LINE) {
        const bool first = in.first_of_file;
        in.first_of_file = false;
        if (!(first && line.starts_with("#!")))
            return line;
    }
    return std::nullopt;
}

bool zu_input_text_over(const t_input_state &in) {
    const t_reader &rd = in.reader;

    // only a text is held whole, with no descriptor to read more from
    if (in.prompted || rd.fd != -1)
        return false;
    const std::string_view rest(rd.buf.get() + rd.pos, rd.len - rd.pos);
    return rest.find_first_not_of(" \n") == std::string_view::npos;
}

void zu_input_give_back(t_input_state &in) {
    // only standard input is shared with the programs
    if (!in.at_terminal && in.reader.fd == 0)
        zu_reader_give_back(in.reader);
}

int zu_input_error(const t_input_state &in) {
    return in.at_terminal ? 0 : in.reader.error;
}

std::optional<std::string> zu_input_typed_line(t_input_state &in, const char *prompt) {
    if (!in.editing)
        return plain_typed_line(in, prompt);
    if (in.typed_next == in.typed.size()) {
        in.typed.clear();
        in.typed_next = 0;
        const t_edited got =
            zu_editor_read(in.editor, prompt, in.in_body ? in.body_given_up : nullptr);
        if (!got.line)
            return std::nullopt;
        keep_typed(in, got);
    }
    return std::move(in.typed[in.typed_next++]);
}

void zu_input_drop_typed(t_input_state &in) {
    in.typed.clear();
    in.typed_next = 0;
}

int zu_input_display_fd(const t_input_state &in) {
    return in.display_fd;
}

void zu_input_interrupted(t_input_state &in) {
    zu_input_drop_typed(in);
    if (in.editing) {
        zu_editor_interrupt(in.editor);
        return;
    }
    zu_write_all(in.display_fd, "\n", 1);
    if (in.typing_prompt)
        zu_write_all(in.display_fd, in.typing_prompt, std::strlen(in.typing_prompt));
}

void zu_input_emptied(t_input_state &in) {
    if (in.editing)
        zu_editor_clear(in.editor);
}

bool zu_input_body_line(t_input_state &in, std::string &line) {
    std::optional<std::string> typed;

    if (in.editing) {
        in.in_body = true;
        typed = zu_input_typed_line(in, k_body_prompt);
        in.in_body = false;
    } else if (in.at_terminal) {
        typed = plain_typed_line(in, k_body_prompt);
    } else {
        // the read pays what else is owed (the command line's transcript)
        // and leaves the prompts owed
        if (in.prompted)
            zu_write_owe_piece(1, k_body_prompt, sizeof(k_body_prompt) - 1);
        return zu_reader_line(in.reader, line) == READ_LINE;
    }
    if (!typed)
        return false;
    line = std::move(*typed);
    return true;
}

std::string_view zu_input_body_run(const t_input_state &in) {
    if (in.at_terminal)
        return std::string_view();
    return zu_reader_lines(in.reader);
}

void zu_input_body_take(t_input_state &in, size_t bytes, size_t lines) {
    if (in.prompted)
        zu_write_owe_piece(1, k_body_prompt, sizeof(k_body_prompt) - 1, lines);
    zu_reader_take(in.reader, bytes);
}
