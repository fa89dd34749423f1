#include "builtins/builtins.h"

// env: NAME=value lines for the variables of the start-up environment, with
// their current values, in list order. Arguments are not looked at. 1 when
// the listing cannot be written, which ends it. A name or value is listed up
// to its first zero byte, as a C string would be.
int print_env(const t_envlist &env, int fd) {
    std::string listing;

    for (const t_env &entry : env) {
        if (!entry.original)
            continue;
        listing.append(entry.key.c_str());
        listing.push_back('=');
        if (entry.value)
            listing.append(entry.value->c_str());
        listing.push_back('\n');
        if (builtin_write_some("env", fd, listing))
            return 1;
    }
    return builtin_write("env", fd, listing);
}
