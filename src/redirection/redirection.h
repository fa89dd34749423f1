#ifndef KORVAT_REDIRECTION_H
#define KORVAT_REDIRECTION_H

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "input/input.h"
#include "utils/lexer.h"

// redirection/redirection: the redirection operators of one planned
// pipeline piece (<, >, >> and <<, in utils/lexer.h), each with the word
// after it. The last redirection of each direction wins: an earlier one's
// descriptor in the slot is closed.

// What became of a here-document's body: read when the plan was carried out
// (whatever came of it), or still unread, which the drain after the line
// takes; given up after a Ctrl-C at a terminal, and with it every later
// body of the line.
enum class e_body { unread, read, given_up };

// One redirection of a plan: its operator, the word after it with its
// quotes removed (the file, or the here-document's delimiter), and for "<<"
// what became of its body.
struct s_redirection {
    e_op op;
    std::string target;
    e_body body;
};
using t_redirection = s_redirection;

// What applying a piece's redirections came to. A failure stops the walk:
// the redirections after it are neither probed nor read, the ones before it
// stay in the slots, owned by the record.
enum class e_redirected {
    applied, // every redirection is in its slot
    // one failed, after its message if it has one: a target that could not
    // be used (its probe set the exit code to 1), a Ctrl-C, or input that
    // could not be read (the exit code as it was)
    failed,
    // a here-document's body could not be stored, after its message: the
    // line fails, and whoever ends it sets the exit code to 1
    body_not_stored,
};

// Sets all four slots of `cmd` to -1, then opens the piece's redirections
// into slot 0 of its pairs (zu_set_redirection).
e_redirected zu_redirection(t_data &data, t_cmd &cmd, std::vector<t_redirection> &redirections);
// Applies the redirections in order: a file opened, or a here-document read
// (its entry marked read, or given up), up to the first failure.
e_redirected zu_set_redirection(t_data &data, t_cmd &cmd, std::vector<t_redirection> &redirections);
// The cut of the redirections from a piece's text, in place: from every
// redirection byte outside quotes (a whole operator word, or one that an
// expansion glued into a word) to the end of its word and, when its run ends
// the word, the blanks and the word after it (its target). The blank before
// an operator stays. The plan's words are what the cut leaves: the plan
// makes the same cut from the tokens (parse/plan.cpp), so nothing in korvat
// calls this; it stays as the named interface, held to the step-by-step
// reference by the unit tests and the text_stages fuzz target.
void zu_remove_redirection(std::string &cmd_str);

// redirection/file: each opens its target once, as the command needs it
// (< read-only; > created or emptied; >> created or appended to, mode 0644;
// all close-on-exec) and tests that descriptor. A directory opens for
// reading but is not readable; a file opened for > is emptied by the time it
// is tested.
enum class e_probe {
    usable, // the descriptor is in `fd`, owned by the caller
    // nothing left open, the message written and the exit code set to 1; or,
    // silently and with the exit code unchanged, a Ctrl-C came while the line
    // was worked on or while the open waited (a fifo without its other end):
    // the line is given up
    not_usable,
};
e_probe zu_file_is_readable(t_data &data, const char *path, int &fd);
e_probe zu_file_is_writable(t_data &data, const char *path, int &fd);
e_probe zu_file_is_appendable(t_data &data, const char *path, int &fd);

// redirection/heredoc: here-documents and the process-wide here-document
// slot. The slot says whether a body is being read at a terminal (through
// readline), where a Ctrl-C gives it up; it is an atomic, which the SIGINT
// handler changes.
constexpr int k_heredoc_idle = -1;     // no body is being read at a terminal
constexpr int k_heredoc_reading = 1;   // a body is being read at a terminal
constexpr int k_heredoc_cancelled = 0; // a Ctrl-C gave that body up
std::atomic<int> *zu_get_heredoc();
// For the SIGINT handler (async-signal-safe): marks the body being read at a
// terminal cancelled. false when none is being read, so the signal is not
// the here-document's.
bool zu_heredoc_cancel();
// How a here-document ended.
enum class e_heredoc {
    // the body is stored: `fd` is a close-on-exec descriptor, owned by the
    // caller, that reads it from its start
    ready,
    // nothing left open, and no further body of the line is to be read: a
    // Ctrl-C at a terminal gave it up (silently; the exit code stays, the
    // lines typed ahead are dropped)
    cancelled,
    // nothing left open: the input could not be read (silently; the read
    // loop reports it)
    input_failed,
    // nothing left open: the body cannot be stored (after the message, which
    // names the cause). The exit code is left alone: the line fails, and
    // whoever ends it sets 1
    not_stored,
};
// Reads a here-document up to the line `stop` (its quotes already removed;
// compared before expansion), prompting each line with "> " and expanding
// each kept line. The body is read from data.input, to its end whatever
// fails, so that none of it is ever run as commands. The end of input
// before `stop` ends the body quietly.
e_heredoc zu_heredoc(t_data &data, const std::string &stop, int &fd);
// Reads and drops a body of `in` up to `stop` (null: up to the end of
// input), prompting as zu_heredoc does: the body of a line's here-document
// that was never read, which must not run as commands. True when a Ctrl-C
// at a terminal gave it up (the lines typed ahead are then dropped).
bool zu_heredoc_skip(t_input_state &in, const std::string *stop);

#endif
