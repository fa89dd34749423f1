#include <memory>
#include <unistd.h>

#include "data/owners.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

// The path of the program to run for a command name, or nullopt after a
// message on descriptor 2. A name whose first character is '.' or '/' is a
// path; every other name, one holding a '/' further on included, is
// searched for in the directories of PATH.
std::optional<std::string> zu_get_executable(const t_envlist &env, const std::string &name) {
    if (name[0] == '.' || name[0] == '/')
        return zu_get_executable_with_path(name);
    return zu_get_executable_without_path(env, name);
}

// The name itself when something exists under it and may be executed (a
// searchable directory passes too); otherwise nullopt after the
// no-such-file or the permission message.
std::optional<std::string> zu_get_executable_with_path(const std::string &name) {
    if (access(name.c_str(), F_OK) != 0) {
        zu_eprintf("korvat: %s bash: No such file or directery\n", name.c_str());
        return std::nullopt;
    }
    if (access(name.c_str(), X_OK) != 0) {
        zu_eprintf("korvat: %s: permission denied\n", name.c_str());
        return std::nullopt;
    }
    return name;
}

// The first candidate directory + "/" + name, over the non-empty pieces of
// PATH in order, that may be executed. Directories are used as written (a
// trailing '/' gives "//") and an empty piece never means the current
// directory. Without PATH, or when no candidate passes, nullopt after
// "korvat: name: command not found\n".
std::optional<std::string> zu_get_executable_without_path(const t_envlist &env,
                                                          const std::string &name) {
    const std::string *path = get_value_by_key("PATH", env);

    if (path) {
        const zu_tab dirs(zu_split(path->c_str(), ':'));
        std::string candidate;

        if (!dirs) {
            zu_eprintf("korvat: malloc failed\n");
            return std::nullopt;
        }
        for (char **dir = dirs.get(); *dir; ++dir) {
            candidate.assign(*dir);
            candidate.push_back('/');
            candidate.append(name);
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    zu_eprintf("korvat: %s: command not found\n", name.c_str());
    return std::nullopt;
}
