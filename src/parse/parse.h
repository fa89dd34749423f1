#ifndef KORVAT_PARSE_H
#define KORVAT_PARSE_H

#include <string>
#include <string_view>
#include <unordered_map>

#include "data/data.h"
#include "input/input.h"
#include "parse/plan.h"

// The stages of a line before anything of it runs, and nothing read or
// opened: the syntax check of the line as typed, its preparation (the
// spacing and the expansion) and its plan. 0 with the plan in line.plan;
// 1 when the line ends here: rejected (exit code 2), or its preparation
// failed (after its message, if it has one). line.raw_stops holds the
// delimiters of the line as typed in either case, once worked out. The text
// is released once the plan is made: nothing needs it afterwards.
int zu_line_plan(t_data &data, std::string &text, t_line &line);

// What carrying a plan out came to. Carrying it out never writes the exit
// code itself: a failed piece leaves it as its failure did, or says that
// the line must fail with 1.
enum class e_carried {
    ready, // one record per piece in data.cmds, ready to run
    // a piece failed, after its message if it has one (a cancelled
    // here-document has none): a redirection target could not be used (its
    // probe set the exit code to 1), a Ctrl-C, or input that could not be
    // read (the exit code as it was)
    failed,
    // a here-document's body could not be stored, after its message: the
    // line fails with exit code 1, which its driver sets
    body_not_stored,
};

// Carries a plan out into data.cmds: one record per piece, in order, each
// completely (its redirections and here-documents, left to right, then its
// words and its program) before the next; the first record's input and the
// last's output default to 0 and 1. When a piece fails, the records of
// earlier pieces stay in the list for the caller to release, and the bodies
// of the here-documents not reached are left to the drain.
e_carried zu_cmds_parser(t_data &data, t_plan &plan);
// The same for a prepared line on its own (its plan made and carried out);
// bodies it leaves unread are not drained. The driver plans and carries out
// in two steps (zu_line_plan, then the first form); this one is for a text
// already prepared.
e_carried zu_cmds_parser(t_data &data, std::string_view prepared);

// The programs found for the names of the pipeline being carried out: a
// pipeline that names a program many times searches PATH for it once. Its
// pieces are looked up one after the other in the same line, so the answer
// is the one a fresh search would give. Only what was found is kept: a name
// not found says so for each piece. The next line searches afresh.
using t_found_programs = std::unordered_map<std::string, std::string>;

// One piece into a record appended to data.cmds at once, so that whatever
// ends the line releases the descriptors its redirections opened: its
// redirections applied, its words moved into args, its program looked up.
// A piece that fails has its record taken out again (and closed).
e_carried zu_cmd_parser(t_data &data, t_piece &piece, t_found_programs &found);
// The lookup step: true when the first word names a builtin: own_cmd is its
// entry of the builtin table (the one place where a name is looked up),
// executable a copy of the name. Otherwise false: the program is looked up,
// or taken from `found` (its message written when there is none, with
// start_failure_code set). A piece without words gets its descriptors
// closed at once: it is never started.
bool zu_executable_parse(t_data &data, t_cmd &cmd, t_found_programs &found);

// After a line, whatever became of it: reads and drops from `in` the
// here-document bodies that were never read, so that no body line ever runs
// as a command.
// With a plan, its "<<" entries that are unread; without one, the
// delimiters of the line as typed; without either, everything up to the end
// of input is taken as one body. After a Ctrl-C at a terminal no further
// body of the line is read.
void zu_heredoc_drain(t_input_state &in, t_line &line);

#endif
