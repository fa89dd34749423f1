#ifndef KORVAT_REDIRECTION_H
#define KORVAT_REDIRECTION_H

#include <atomic>
#include <string>
#include <vector>

#include "data/data.h"

// redirection/redirection
int zu_redirection(t_data &data, t_cmd &cmd, std::string &cmd_str);
void zu_remove_redirection(std::string &cmd_str);
int zu_set_redirection(t_data &data, t_cmd &cmd, std::vector<std::string> &tab);

// redirection/file: each opens its target once, as the command needs it
// (< read-only; > created or emptied; >> created or appended to, mode 0644;
// all close-on-exec) and tests that descriptor. 1: usable, the descriptor in
// `fd`, owned by the caller. 0: not usable, nothing left open, the message
// written and the exit code set to 1.
int zu_file_is_readable(t_data &data, const char *path, int &fd);
int zu_file_is_writable(t_data &data, const char *path, int &fd);
int zu_file_is_appendable(t_data &data, const char *path, int &fd);

// redirection/heredoc: the here-document and its process-wide slot, -1 when
// no here-document is being read (an atomic: the SIGINT handler takes the
// descriptor out of it)
std::atomic<int> *zu_get_heredoc();
// what zu_heredoc gives when the here-document failed or was cancelled
constexpr int k_heredoc_failed = -2;
int zu_heredoc(t_data &data, const std::string &stop);
// around each line (input that is not a terminal only): the here-documents
// of the prepared line noted before it is parsed; after the line, the bodies
// that its parse never reached consumed up to their delimiters
void zu_heredoc_line_start(const std::string &prepared);
void zu_heredoc_drain();

#endif
