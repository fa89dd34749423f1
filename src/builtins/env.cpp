#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

// env: NAME=value lines for the variables of the start-up environment, with
// their current values, in list order. Arguments are not looked at.
int print_env(const t_envlist &env, int fd) {
    for (const t_env &entry : env) {
        if (!entry.original)
            continue;
        zu_putstr_fd(entry.key.c_str(), fd);
        (void)!write(fd, "=", 1);
        if (entry.value)
            zu_putstr_fd(entry.value->c_str(), fd);
        (void)!write(fd, "\n", 1);
    }
    return 0;
}
