#include "execution/builtin_table.h"

// made at compile time: nothing runs for it at start-up
constexpr t_builtin g_builtin_table[] = {
    {"pwd", [](t_data &, t_args, int fd) { return pwd(fd); }, false},
    {"env", [](t_data &data, t_args, int fd) { return print_env(data.env, fd); }, false},
    {"export", [](t_data &data, t_args args, int fd) { return zu_export(data.env, args, fd); },
     false},
    {"cd", [](t_data &, t_args args, int fd) { return move_folder(args, fd); }, false},
    {"unset", [](t_data &data, t_args args, int fd) { return unset(data.env, args, fd); }, false},
    {"echo", [](t_data &, t_args args, int fd) { return echo(fd, args); }, false},
    {"exit", [](t_data &data, t_args args, int) { return zu_exit(args, data.settings.quiet_exit); },
     true},
};
const size_t g_builtin_count = sizeof(g_builtin_table) / sizeof(g_builtin_table[0]);

const t_builtin *zu_find_builtin(std::string_view name) {
    // every line asks at least once: the lengths and first bytes part most
    // names before any comparison of the rest
    for (size_t i = 0; i < g_builtin_count; ++i) {
        const std::string_view known = g_builtin_table[i].name;
        // The size test must come first: no known name is empty, so an empty name stops there,
        // before name[0] is read.
        if (name.size() == known.size() && name[0] == known[0] && name == known)
            return &g_builtin_table[i];
    }
    return nullptr;
}
