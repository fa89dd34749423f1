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
#include <vector>

#include "data/owners.h"
#include "input/line_editor.h"
#include "input/terminal.h"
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

// The process's one record of pending keyboard signals: file-level, since
// the handlers (zu_ctrlc, zu_quit) reach nothing else.
t_keys &zu_keys();

// The interpreter's input: where its command lines and here-document
// bodies come from, and what reading them keeps from line to line. One
// exists, a local of main beside the state record (which borrows it as
// t_data::input for the stages that read it or ask about it), for the whole
// run; every function below is given it. The keyboard signals' handlers
// never touch it: they note the signals in zu_keys(), and on_keys acts on
// them at the safe points. Not copyable: the reader's after_read and the
// editor hold its address.
struct s_input_state {
    // standard input where readline does not read it, or the text of -c,
    // or the script file
    t_reader reader{};
    // the interpreter's action on the keyboard signals noted in zu_keys(),
    // run on this input
    void (*on_keys)(s_input_state &in) = nullptr;
    // asked while a here-document's body line is read through readline:
    // whether that body is to be given up now
    bool (*body_given_up)() = nullptr;
    // standard input is a terminal
    bool at_terminal = false;
    // readline reads the terminal (else korvat's reader does)
    bool editing = false;
    // the lines are prompted: prompts, and a transcript for standard input
    // that is not a terminal (readline prompts at a terminal)
    bool prompted = false;
    // the next line is the first one of a script file, skipped when it
    // starts with "#!"
    bool first_of_file = false;
    // a here-document's body line is being read through readline
    bool in_body = false;
    // Where the display of the line goes: the prompts, what readline draws,
    // and korvat's own bytes for the keyboard signals. At a terminal it is
    // standard output when that is the terminal, else standard error, so
    // that a redirected standard output gets only what the commands write;
    // for other input, the transcript, standard output.
    int display_fd = 1;
    // the prompt of the line being read at a terminal without readline,
    // written again after a Ctrl-C; null between lines
    const char *typing_prompt = nullptr;
    // lines that readline gave at once (a paste); those from typed_next on
    // are not handed out yet
    std::vector<std::string> typed;
    size_t typed_next = 0;
    // the terminal: who holds it, its sane modes, what the programs of a
    // line did with it (input/terminal.h)
    t_terminal terminal;
    // readline's line editing, at a terminal (input/line_editor.h)
    t_editor editor;
    // The prompt of the read loop (main's prompt_for), the directory text it
    // was made from, and whether it shows the directory in its visible form:
    // where it goes to a terminal (input from a terminal, or a transcript on
    // a terminal), decided as the input starts.
    std::string prompt;
    std::string prompt_dir;
    bool prompt_visible = false;
    // For prompted input that is not a terminal (main's read_script_line):
    // the line read and its transcript (the prompt, the line and a line
    // feed), which is owed (zu_write_owe) and must stay as it is until it is
    // paid. Both are kept from line to line.
    std::string read_line;
    std::string transcript;

    s_input_state() = default;
    s_input_state(const s_input_state &) = delete;
    s_input_state &operator=(const s_input_state &) = delete;
};
using t_input_state = s_input_state;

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
void zu_input_start(t_input_state &in, void (*on_keys)(t_input_state &),
                    bool (*body_given_up)() = nullptr);
bool zu_input_terminal(const t_input_state &in);
// Whether readline reads the terminal: the readline table (rl) is filled.
bool zu_input_editing(const t_input_state &in);
void zu_input_give_back(t_input_state &in);
// The errno of a read error of standard input (not a terminal), else 0.
int zu_input_error(const t_input_state &in);

// The other inputs, chosen at start-up instead of zu_input_start: the lines
// of a text (-c STRING) or of a script file opened by the caller (FILE),
// without prompts or a transcript; standard input is then left to the
// programs. A file's first line is skipped when it starts with "#!".
void zu_input_start_text(t_input_state &in, std::string_view text);
void zu_input_start_file(t_input_state &in, int fd);
// Whether the lines are prompted: true for standard input (zu_input_start).
bool zu_input_prompted(const t_input_state &in);
// The next line of an input that is not prompted; none at its end.
std::optional<std::string> zu_input_script_line(t_input_state &in);
// Whether the lines of a text (-c STRING) are over but for blank or empty
// lines, which a script passes over: nothing is left to run. false for
// every other input.
bool zu_input_text_over(const t_input_state &in);

// At a terminal: the next line typed, through readline with `prompt` (or,
// without readline, after `prompt`, by the reader). When readline hands
// over several lines at once (a bracketed paste), the first is given and
// the others are kept for the following calls, for command lines and
// here-document bodies alike. Only the line feeds that came from a paste
// end such a line: any other line feed in it (a quoted one) is a byte of its
// line, pasted text beside it or not. zu_input_drop_typed forgets the kept
// ones. None at the end of input, or when a body line was given up.
std::optional<std::string> zu_input_typed_line(t_input_state &in, const char *prompt);
void zu_input_drop_typed(t_input_state &in);

// Where the display of the lines goes (s_input_state::display_fd).
int zu_input_display_fd(const t_input_state &in);

// Ctrl-C's effect on the input: the lines kept from a paste are dropped. At
// a terminal through readline, the line being typed is given up with
// everything readline was doing for it, and a new line starts after a line
// feed (zu_editor_interrupt). Otherwise a line feed, and, at a terminal
// without readline, where the terminal has thrown the typed text away, the
// prompt of the line being typed once more.
void zu_input_interrupted(t_input_state &in);
// Ctrl-\'s effect on the input: through readline, the line being edited is
// emptied and drawn again; nothing otherwise.
void zu_input_emptied(t_input_state &in);

// One line of a here-document body, without its line feed, into `line`
// (its storage reused from line to line); false at the end of input or
// after a read error. At a terminal through readline with the prompt "> ",
// kept out of the history (without readline: after "> ", by the reader);
// otherwise the reader takes the line and a "> " is owed to the transcript
// (zu_write_owe_piece): the prompts of a body go out together, before
// whatever korvat does after its last line.
bool zu_input_body_line(t_input_state &in, std::string &line);
// For a body read from input that is not a terminal, many lines at a time:
// the whole lines that the reader holds (zu_reader_lines), each with its
// line feed; empty at a terminal, and when zu_input_body_line must read the
// next line. zu_input_body_take then consumes the first `lines` lines of
// it, `bytes` bytes, as body lines read: with a "> " owed for each, as
// zu_input_body_line owes it.
std::string_view zu_input_body_run(const t_input_state &in);
void zu_input_body_take(t_input_state &in, size_t bytes, size_t lines);

#endif
