#ifndef KORVAT_BUILTIN_TABLE_H
#define KORVAT_BUILTIN_TABLE_H

#include <cstddef>
#include <string_view>

#include "builtins/builtins.h"
#include "data/data.h"

// How a builtin's turn ended. `status` is the exit code the turn leaves: the
// builtin's status; for exit, the code the interpreter ends with; 1 when
// the turn failed around the builtin.
enum class e_builtin_end {
    status,      // the builtin ran
    exit,        // exit ran: the interpreter stops
    stop,        // its output could not be handed to its pipe (after the message): stop
    line_failed, // its output could not be stored (after the message): the line fails
};
struct s_builtin_run {
    e_builtin_end end;
    int status;
};
using t_builtin_run = s_builtin_run;

// One builtin: its name and how the dispatch calls it, with the arguments
// after the name and the output descriptor (slot 0 of fd_out). `run` gives
// the builtin's status; for the entry that `ends` the interpreter (exit),
// the code to end with.
struct s_builtin {
    std::string_view name;
    int (*run)(t_data &data, t_args args, int fd);
    bool ends;
};
using t_builtin = s_builtin;

// Every builtin, in the order in which the dispatch tries them.
extern const t_builtin g_builtin_table[];
extern const size_t g_builtin_count;

// The builtin named exactly `name`, or null when it is not one. The one
// lookup of a builtin by its name: the parser keeps the entry in the record
// (own_cmd), and the dispatch runs that entry.
const t_builtin *zu_find_builtin(std::string_view name);

#endif
