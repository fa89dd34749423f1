#include "execution/builtin_table.h"

const t_builtin g_builtin_table[] = {
    {"pwd", [](t_data &, t_args, int fd) { return pwd(fd); }},
    {"env", [](t_data &data, t_args, int fd) { return print_env(data.env, fd); }},
    {"export", [](t_data &data, t_args args, int fd) { return zu_export(data.env, args, fd); }},
    {"cd", [](t_data &, t_args args, int fd) { return move_folder(args, fd); }},
    {"unset", [](t_data &data, t_args args, int fd) { return unset(data.env, args, fd); }},
    {"echo", [](t_data &, t_args args, int fd) { return echo(fd, args); }},
    {"exit",
     [](t_data &data, t_args args, int) {
         zu_set_exit_code(data, zu_exit(args, data.settings.quiet_exit));
         return k_builtin_exit;
     }},
};
const size_t g_builtin_count = sizeof(g_builtin_table) / sizeof(g_builtin_table[0]);

const t_builtin *zu_find_builtin(std::string_view name) {
    // every line asks at least once: the lengths and first bytes part most
    // names before any comparison of the rest
    for (size_t i = 0; i < g_builtin_count; ++i) {
        const std::string_view known = g_builtin_table[i].name;
        if (name.size() == known.size() && name[0] == known[0] && name == known)
            return &g_builtin_table[i];
    }
    return nullptr;
}
