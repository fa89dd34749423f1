#ifndef KORVAT_INPUT_H
#define KORVAT_INPUT_H

// Reading the interpreter's input: command lines and here-document bodies.
//
// At a terminal every line goes through readline, loaded for it at
// start-up (editing/readline_api.h). Where readline cannot be loaded the
// terminal's own line editing serves: korvat writes the prompts and reads
// the lines the terminal hands over, with no history and no completion. Any
// other standard input, and the terminal without readline, is read by
// libzux's line reader (t_reader), which takes a line as exactly
// the bytes up to the next line feed: no editing, no key bindings, no locale
// decoding; a NUL byte is dropped. Started programs share that input, so the
// reader never keeps a byte that another reader could need: from a pipe it
// reads one byte at a time; from a seekable file it reads large blocks and
// gives back what lies past the consumed bytes (zu_input_give_back) before
// anything else can read from the same open file.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "data/owners.h"
#include "libzux/libzux.h"

// The keyboard signals that the handlers noted and that no safe point has
// acted on yet. The handlers only set these (async-signal-safe: lock-free
// atomics); what a user sees happens at the next safe point.
struct s_keys {
    std::atomic<int> interrupt;
    std::atomic<int> quit;
};
using t_keys = s_keys;
static_assert(std::atomic<int>::is_always_lock_free);

// The process's one record of pending keyboard signals.
t_keys &zu_keys();

// Standard input of the interpreter, set up once at start-up: whether it is
// a terminal, whether readline reads it, and otherwise its reader, which
// runs on_keys after a read whenever keyboard signals are pending
// (zu_input_give_back does nothing at a terminal). readline is loaded only
// here, at a terminal; when it cannot be, "korvat: line editing
// unavailable: REASON" is said once and the terminal is read without it,
// on_keys then also running while korvat waits for a line to be typed. At a
// terminal readline edits the lines one key at a time (input/line_editor.h):
// korvat waits for the keys, on a second, non-blocking open of the
// terminal, and on_keys runs between keys, so that a keyboard signal shows
// its effect at once, also when it comes just before the wait or empties
// the input a wait has seen. `body_given_up` says, while a here-document's
// body line is read through readline, whether that body is to be given up
// now. The key reader takes the terminal back when another process group
// left holding it makes a read fail (input/terminal.h).
void zu_input_start(void (*on_keys)(), bool (*body_given_up)() = nullptr);
bool zu_input_terminal();
// Whether readline reads the terminal: the readline table (rl) is filled.
bool zu_input_editing();
t_reader &zu_input_reader();
void zu_input_give_back();
// The errno of a read error of standard input (not a terminal), else 0.
int zu_input_error();

// The other inputs, chosen at start-up instead of zu_input_start: the lines
// of a text (-c STRING) or of a script file opened by the caller (FILE),
// without prompts or a transcript; standard input is then left to the
// programs. A file's first line is skipped when it starts with "#!".
void zu_input_start_text(std::string_view text);
void zu_input_start_file(int fd);
// Whether the lines are prompted: true for standard input (zu_input_start).
bool zu_input_prompted();
// The next line of an input that is not prompted; none at its end.
std::optional<std::string> zu_input_script_line();
// Whether the lines of a text (-c STRING) are over but for blank or empty
// lines, which a script passes over: nothing is left to run. false for
// every other input.
bool zu_input_text_over();

// At a terminal: the next line typed, through readline with `prompt` (or,
// without readline, after `prompt`, by the reader). When readline hands
// over several lines at once (a bracketed paste), the first is given and
// the others are kept for the following calls, for command lines and
// here-document bodies alike. Only the line feeds that came from a paste
// end such a line: any other line feed in it (a quoted one) is a byte of its
// line, pasted text beside it or not. zu_input_drop_typed forgets the kept
// ones. None at the end of input, or when a body line was given up.
std::optional<std::string> zu_input_typed_line(const char *prompt);
void zu_input_drop_typed();

// Where the display of the lines goes: the prompts, readline's drawing of
// the line, and korvat's own bytes for the keyboard signals. At a terminal,
// standard output when that is the terminal, else standard error; for other
// input (whose transcript it is) standard output.
int zu_input_display_fd();

// Ctrl-C's effect on the input: the lines kept from a paste are dropped. At
// a terminal through readline, the line being typed is given up with
// everything readline was doing for it, and a new line starts after a line
// feed (zu_editor_interrupt). Otherwise a line feed, and, at a terminal
// without readline, where the terminal has thrown the typed text away, the
// prompt of the line being typed once more.
void zu_input_interrupted();
// Ctrl-\'s effect on the input: through readline, the line being edited is
// emptied and drawn again; nothing otherwise.
void zu_input_emptied();

// One line of a here-document body, without its line feed, into `line`
// (its storage reused from line to line); false at the end of input or
// after a read error. At a terminal through readline with the prompt "> ",
// kept out of the history (without readline: after "> ", by the reader);
// otherwise the reader takes the line and a "> " is owed to the transcript
// (zu_write_owe_piece): the prompts of a body go out together, before
// whatever korvat does after its last line.
bool zu_input_body_line(std::string &line);
// For a body read from input that is not a terminal, many lines at a time:
// the whole lines that the reader holds (zu_reader_lines), each with its
// line feed; empty at a terminal, and when zu_input_body_line must read the
// next line. zu_input_body_take then consumes the first `lines` lines of
// it, `bytes` bytes, as body lines read: with a "> " owed for each, as
// zu_input_body_line owes it.
std::string_view zu_input_body_run();
void zu_input_body_take(size_t bytes, size_t lines);

#endif
