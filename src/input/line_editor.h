#ifndef KORVAT_LINE_EDITOR_H
#define KORVAT_LINE_EDITOR_H

// The lines typed at the terminal, edited through readline's callback
// interface (editing/readline_api.h). korvat waits for each key itself and
// hands it to readline, so that a keyboard signal that comes between two
// keys takes its effect outside readline, while readline is doing nothing.
// Ctrl-C then gives up everything readline holds for the line and starts a
// new one, as a fresh call of readline would: an incremental search, a key
// sequence or a numeric argument half typed, vi command mode, the position
// in the history and the line's undo list all go.
//
// Inside readline's handling of one key, a few of its commands read further
// keys themselves: the question "Display all N possibilities? (y or n)",
// the pager of a long completion list, the rest of a bracketed paste, the
// keys typed ahead of a self-inserting one. (Under the callback interface
// readline would neither ask nor page: the list of matches is shown by the
// editor's own display hook, which asks readline's question and lets
// readline page as it does for a plain call.) A Ctrl-C there is answered as
// "n", or as the end of the paste, then as NUL, so that readline ends what
// it was doing by its own path, releasing what it holds; the Ctrl-C takes
// its effect as soon as readline is back. Ctrl-\ waits there for readline
// to be back. A key that comes together with a keyboard signal is read only
// after the signal has taken its effect.
//
// readline keeps its own handling, for the whole line, of the signals that
// end korvat (it puts the terminal's modes back first: SIGTERM, SIGHUP,
// SIGALRM) and of a change of the window's size (the line is drawn again);
// the keyboard signals stay with korvat's handlers. korvat's signal mask is
// the same after each of these steps as before it.

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "libzux/libzux.h"
#include "signals/signals.h"

struct s_input_state;

// The line feeds of the line being edited that came from a paste, followed
// through the edits made since. Kept only while there is one: `shown` is
// the line as it was after the last key.
// `before_loss` is the last text whose pasted line feeds an edit took away,
// with them, so that they come back when that text does (a walk through the
// history and back, an undo).
struct s_pasted {
    std::vector<size_t> breaks;
    std::string shown;
    std::string before_loss;
    std::vector<size_t> breaks_lost;
};
using t_pasted = s_pasted;

// The editor's state: a member of the interpreter's input (input/input.h),
// for the whole run. readline's callbacks reach it through the one pointer
// that zu_editor_start sets (line_editor.cpp), since readline gives them no
// argument of korvat's; every other function is given it.
struct s_editor {
    // The terminal's input opened a second time, non-blocking, for the reads
    // of keys; -1 when that open failed, and keys are read from readline's
    // input itself. A signal key empties the terminal's input queue: a key
    // that the wait saw can be gone when the read comes, and a blocking read
    // would then sleep through the signal's effect until the next key. The
    // flag belongs to this open alone, so descriptor 0, which programs
    // share, stays as it is.
    int keys_fd = -1;
    // the input read for: its on_keys runs between keys, its terminal is
    // taken back when a read of a key fails for another group holding it,
    // and its display_fd is where the line's display goes
    s_input_state *input = nullptr;
    // the signals that readline catches (the signal table's
    // AROUND_KEY_WAIT), made once; and those of them that korvat catches
    // itself (its handlers are set once, before the editor starts), whose
    // handlers go back over readline's at the start of each line
    sigset_t key_wait_set{};
    t_signal_list own_list{};
    // the line being read: its prompt (null between lines), whether it is
    // given up, whether readline handed it over, and what it handed over
    const char *prompt = nullptr;
    bool (*give_up)() = nullptr;
    bool done = false;
    zu_str line;
    // the key that korvat's wait read, for readline's next read; -1 once
    // readline took it
    int key = -1;
    // how many bytes of their answer the reads inside the key's handling
    // have taken for the pending Ctrl-C, and whether one is a paste's
    size_t answered = 0;
    bool in_paste = false;
    // readline is showing a list of matches (show_matches)
    bool listing = false;
    t_pasted pasted;
};
using t_editor = s_editor;

// Once, after readline was loaded (zu_readline_load): `ed` becomes the
// editor of readline's callbacks. `in`: the input the editor reads for
// (its member), whose on_keys acts on the keyboard signals noted in
// zu_keys() (input/input.h), and whose display_fd (1 or 2) readline's output
// goes to as well (should readline's stream for 2 be out of reach, the
// whole display goes to 1). Opens keys_fd. The character classes of the
// locale are taken from the environment (LC_CTYPE) here, before any prompt
// is measured.
void zu_editor_start(t_editor &ed, s_input_state &in);

// What zu_editor_read got.
struct s_edited {
    // the line, without the Enter that ended it; none at the end of the
    // input or when the line was given up
    std::optional<std::string> line;
    // the positions in `line`, in order, of the line feeds that came from a
    // bracketed paste: these alone may end a line of their own
    std::vector<size_t> pasted_breaks;
};
using t_edited = s_edited;

// The next line typed after `prompt`. `give_up` (or null) is asked after
// each signal: true gives the line up, after a line feed (a Ctrl-C that
// cancelled the here-document whose body line this is). on_keys runs when
// keyboard signals were noted.
t_edited zu_editor_read(t_editor &ed, const char *prompt, bool (*give_up)());

// Ctrl-C. While a line is read: readline's state for it is dropped, a line
// feed written and the prompt shown for a new, empty line. Between lines
// (the signal came while a line ran): the line feed and readline's last
// prompt drawn again.
void zu_editor_interrupt(t_editor &ed);

// Ctrl-\: the line being edited is emptied and drawn again.
void zu_editor_clear(t_editor &ed);

#endif
