#ifndef KORVAT_PARSE_H
#define KORVAT_PARSE_H

#include <string>
#include <string_view>

#include "data/data.h"

// Turns a prepared line into data.cmds: one record per piece between pipes
// outside quotes, each parsed completely (redirections and here-documents,
// words, program) before the next; the first record's input and the last's
// output default to 0 and 1. The line's here-document delimiters are noted
// first (zu_heredoc_line_start), and each "<<" takes its own from that
// record. 0, or 1 when a piece failed (after its message, if it has one: a
// cancelled here-document has none); the records of earlier pieces then
// stay in the list for the caller to release.
int zu_cmds_parser(t_data &data, std::string_view line);
// The same for a line whose text the parse may change: a line without a
// pipe is parsed in place, without a copy.
int zu_cmds_parser(t_data &data, std::string &line);
// Parses one piece into a record appended to data.cmds at once, so that
// whatever ends the line releases the descriptors its redirections opened.
// 0, or 1 with the failed piece's record taken out again (and closed).
int zu_cmd_parser(t_data &data, std::string &cmd_str);
// The piece's words into cmd.args: split on blanks outside quotes, quotes
// removed. Always 0.
int zu_args_parse(std::string &cmd_str, t_cmd &cmd);
// true when the first word names a builtin: own_cmd is its entry of the
// builtin table (the one place where a name is looked up), executable a copy
// of the name. Otherwise false: the program is looked up (its message
// written when there is none, with start_failure_code set). A piece without
// words gets its descriptors closed at once: it is never started.
bool zu_executable_parse(t_data &data, t_cmd &cmd);

#endif
