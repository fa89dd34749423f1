#include "builtins/builtins.h"

// The listing goes out in pieces of BUILTIN_WRITE_PIECE bytes or so, made
// in one buffer that is emptied after each.
int print_env(const t_envlist &env, int fd) {
    std::string listing = builtin_listing();

    for (const t_env_entry entry : env) {
        if (!entry.original)
            continue;
        listing.append(entry.key);
        listing.push_back('=');
        if (entry.value)
            listing.append(*entry.value);
        listing.push_back('\n');
        if (builtin_write_some("env", fd, listing))
            return 1;
    }
    return builtin_write("env", fd, listing);
}
