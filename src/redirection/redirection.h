#ifndef KORVAT_REDIRECTION_H
#define KORVAT_REDIRECTION_H

#include <csignal>
#include <string>
#include <vector>

#include "data/data.h"

// redirection/redirection
int zu_redirection(t_data &data, t_cmd &cmd, std::string &cmd_str);
void zu_remove_redirection(std::string &cmd_str);
int zu_set_redirection(t_data &data, t_cmd &cmd, std::vector<std::string> &tab);

// redirection/file: 1 usable, 0 not (message written, exit code 1)
int zu_file_is_readable(t_data &data, const char *path);
int zu_file_is_writable(t_data &data, const char *path);
int zu_file_is_appendable(t_data &data, const char *path);

// redirection/heredoc: the here-document and its process-wide slot, -1 when
// no here-document is being read
volatile sig_atomic_t *zu_get_heredoc();
int zu_heredoc(t_data &data, const std::string &stop);

#endif
