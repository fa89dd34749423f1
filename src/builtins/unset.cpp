#include "builtins/builtins.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {
// Writes the refusal of one unset argument, in its visible form
// (zu_visible), on fd, without a line feed; returns 1.
int error(const std::string &str, int fd) {
    std::string message = "bash: unset: `";

    message.append(zu_visible(str.c_str()));
    message.append("': not a valid identifier");
    builtin_write("unset", fd, message);
    return 1;
}
} // namespace

int unset(t_envlist &env, t_args args, int fd) {
    int status;

    status = 0;
    for (const std::string &arg : args) {
        if (delete_by_key(arg, env) != 0 && possible_key(arg) == e_key::invalid)
            status = error(arg, fd);
    }
    return status;
}
