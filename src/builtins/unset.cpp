#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {
// Writes the refusal of one unset argument on fd, without a line feed;
// returns 1.
int error(const std::string &str, int fd) {
    std::string message = "bash: unset: `";

    message.append(str.c_str());
    message.append("': not a valid identifier");
    builtin_write("unset", fd, message);
    return 1;
}
} // namespace

// unset: removes every variable of each name (a name can occur twice from
// start-up), whatever the name looks like. A name that matches no variable
// is reported only when it is not a valid name (a name ending in "+" counts
// as valid here). 1 when at least one message was written.
int unset(t_envlist &env, t_args args, int fd) {
    int status;

    status = 0;
    for (const std::string &arg : args) {
        if (delete_by_key(arg, env) != 0 && possible_key(arg) == 0)
            status = error(arg, fd);
    }
    return status;
}
