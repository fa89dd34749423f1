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

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct s_input_state;

// Once, after readline was loaded (zu_readline_load). `in`: the input the
// editor reads for, whose on_keys acts on the keyboard signals noted in
// zu_keys() (input/input.h); `keys_fd`: the terminal's input opened a
// second time, non-blocking, for the reads of keys (-1: readline's input
// itself is read); `display_fd`: where the line's display goes (1 or 2),
// readline's output included. The character classes of the locale are
// taken from the environment (LC_CTYPE) here, before any prompt is
// measured.
void zu_editor_start(s_input_state &in, int keys_fd, int display_fd);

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
t_edited zu_editor_read(const char *prompt, bool (*give_up)());

// Ctrl-C. While a line is read: readline's state for it is dropped, a line
// feed written and the prompt shown for a new, empty line. Between lines
// (the signal came while a line ran): the line feed and readline's last
// prompt drawn again.
void zu_editor_interrupt();

// Ctrl-\: the line being edited is emptied and drawn again.
void zu_editor_clear();

#endif
