/*
 * Prints the list's entries marked original, gathering them in one buffer that is flushed as it
 * fills.
 */
#include "builtins/builtins.h"

int print_env(const t_envlist &env, int fd) {
    std::string listing;

    for (const t_env &entry : env) {
        if (!entry.original)
            continue;
        listing.append(entry.key.c_str());
        listing.push_back('=');
        // An entry without a value prints as NAME= and nothing more.
        if (entry.value)
            listing.append(entry.value->c_str());
        listing.push_back('\n');
        if (builtin_write_some("env", fd, listing))
            return 1;
    }
    return builtin_write("env", fd, listing);
}
