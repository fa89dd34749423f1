#ifndef KORVAT_REDIRECTION_H
#define KORVAT_REDIRECTION_H

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.h"

// redirection/redirection: the operators <, >, >> and << of one prepared
// pipeline piece, each with the word after it. The last redirection of each
// direction wins: an earlier one's descriptor in the slot is closed.

// Opens the redirections of `cmd_str` into slot 0 of `cmd`'s pairs (all four
// slots set to -1 first) and cuts them out of the text. 0 on success; 1 when
// one failed (after its message, if it has one), the ones before it already
// in the slots, owned by the record.
int zu_redirection(t_data &data, t_cmd &cmd, std::string &cmd_str);
// Cuts every unquoted operator and its target word out of the text, in
// place, in one pass; the blank before an operator stays.
void zu_remove_redirection(std::string &cmd_str);
// Applies the redirections among the split words `tab`: for each pair of
// neighbouring words whose first is an operator, the second (quotes removed
// in place) is its target; a target may itself be the next pair's operator.
// 0, or 1 at the first failure.
int zu_set_redirection(t_data &data, t_cmd &cmd, std::vector<std::string> &tab);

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
    // nothing left open: after a Ctrl-C at a terminal (silently; the exit
    // code stays, the lines typed ahead are dropped), when the input could
    // not be read (silently; the read loop reports it), or when the body
    // cannot be stored (with a message; exit code 1)
    failed,
};
// Reads a here-document up to the line `stop` (its quotes already removed;
// compared before expansion), prompting each line with "> " and expanding
// each kept line. The body is read to its end whatever fails, so that none
// of it is ever run as commands. The end of input before `stop` ends the
// body quietly.
e_heredoc zu_heredoc(t_data &data, const std::string &stop, int &fd);

// The rule for here-document delimiters, the one place that works them out:
// the delimiters of a prepared line (operators set apart by blanks), in the
// order in which the parser meets them. In each piece between pipes outside
// quotes, every word "<<" (as split on blanks outside quotes, before quote
// removal) that has a word after it, which, with its quotes removed, is the
// delimiter. A line without "<<" costs no allocation.
std::vector<std::string> zu_heredoc_stops(std::string_view prepared);
// The here-documents of the line being run: one record per line, which
// everything that needs a delimiter reads. Every "<<" that has a word after
// it on a line that was read takes its body from the input, whatever happens
// to the line, so that a body line is never run as a command.
// zu_heredoc_line_start notes them from the prepared line (the parser does,
// before its first piece); the parser's k-th here-document takes the k-th
// delimiter (zu_heredoc_line_stop; null when the record holds no further
// one, which only a piece parsed on its own, outside zu_cmds_parser, meets:
// its here-document then fails without reading anything). After the line,
// zu_heredoc_drain reads and drops the bodies that the parse never started:
// worked out from the raw line (its operators set apart, a quote left open
// closed at its end, nothing expanded) when the line was never noted,
// because the syntax check rejected it or its preparation failed. Without
// `raw` (a line that could not be held and may have had a here-document),
// everything up to the end of input is taken as its body, and so it is when
// the delimiters cannot be worked out. After a Ctrl-C at a terminal no
// further body of the line is read.
void zu_heredoc_line_start(std::string_view prepared);
const std::string *zu_heredoc_line_stop();
void zu_heredoc_drain(std::optional<std::string_view> raw);

#endif
