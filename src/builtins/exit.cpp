#include "builtins/builtins.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {
// Writes "korvat: exit ", then "problem: " when problem is given (in its
// visible form, zu_visible), then reason, with no line feed, to descriptor
// 2 in one piece; returns err.
int error(int err, const char *reason, const char *problem) {
    std::string message = "korvat: exit ";

    if (problem) {
        message.append(zu_visible(problem));
        message.append(": ");
    }
    message.append(reason);
    zu_write_all(2, message.data(), message.size());
    return err;
}
} // namespace

int zu_exit(t_args args, bool quiet) {
    if (args.empty()) {
        if (!quiet)
            zu_putstr_fd("exit\n", 1);
        return 0;
    }
    const e_numeric check = zu_atoi_check(args[0].c_str());
    if (check == e_numeric::not_numeric)
        return error(1, "numeric argument required", args[0].c_str());
    if (args.size() > 1)
        return error(1, "too many arguments", nullptr);
    if (check == e_numeric::out_of_range)
        return error(2, "numeric argument required", args[0].c_str());
    if (!quiet)
        zu_putstr_fd("exit\n", 1);
    const int n = zu_atoi(args[0].c_str());
    return ((n % 256) + 256) % 256;
}
