#ifndef KORVAT_BUILTIN_TABLE_H
#define KORVAT_BUILTIN_TABLE_H

#include <cstddef>
#include <string_view>

#include "builtins/builtins.h"
#include "data/data.h"

// What a builtin's run returns when it is not a status: `exit` ran (its code
// is in exit_code) and the interpreter must stop.
constexpr int k_builtin_exit = -1;

// One builtin: its name and how the dispatch calls it, with the arguments
// after the name and the output descriptor (slot 0 of fd_out).
struct s_builtin {
    std::string_view name;
    int (*run)(t_data &data, t_args args, int fd);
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
