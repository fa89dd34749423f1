#ifndef KORVAT_REDIRECTION_H
#define KORVAT_REDIRECTION_H

#include <atomic>
#include <string>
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
// all close-on-exec) and tests that descriptor. 1: usable, the descriptor in
// `fd`, owned by the caller. 0: not usable, nothing left open, the message
// written and the exit code set to 1; or, silently and with the exit code
// unchanged, a Ctrl-C came while the line was worked on or while the open
// waited (a fifo without its other end): the line is given up. A directory
// opens for reading but is not readable; a file opened for > is emptied by
// the time it is tested.
int zu_file_is_readable(t_data &data, const char *path, int &fd);
int zu_file_is_writable(t_data &data, const char *path, int &fd);
int zu_file_is_appendable(t_data &data, const char *path, int &fd);

// redirection/heredoc: the here-document and its process-wide slot, -1 when
// no here-document is being read (an atomic: the SIGINT handler takes the
// descriptor out of it)
std::atomic<int> *zu_get_heredoc();
// what zu_heredoc gives when the here-document failed or was cancelled
constexpr int k_heredoc_failed = -2;
// Reads a here-document up to the line `stop` (its quotes already removed;
// compared before expansion), prompting each line with "> " and expanding
// each kept line. A close-on-exec descriptor, owned by the caller, that
// reads the body from its start; or k_heredoc_failed with nothing left open:
// after a SIGINT (silently; the exit code stays) or when the body cannot be
// stored (with a message; exit code 1). The end of input before `stop` ends
// the body quietly.
int zu_heredoc(t_data &data, const std::string &stop);
// Around each line (input that is not a terminal only): the here-document
// delimiters of the prepared line are noted before it is parsed; after the
// line, zu_heredoc_drain consumes the bodies that its parse never reached,
// up to their delimiters, so that body lines are never run as commands. A
// line the syntax check rejected is never noted.
void zu_heredoc_line_start(const std::string &prepared);
void zu_heredoc_drain();

#endif
