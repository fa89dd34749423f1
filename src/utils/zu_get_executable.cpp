#include <string_view>
#include <unistd.h>

#include "cmd/cmd.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {

// The message names the command in its visible form (zu_visible).
t_lookup no_program(const char *message, const std::string &name, e_no_start why) {
    zu_eprintf(message, zu_visible(name).c_str());
    return t_lookup{std::nullopt, why};
}

// A name that starts with '.' or '/': the name itself when something exists
// under it and may be executed (a searchable directory passes too). Asked
// whether it may be executed first: what may be, exists, so a program that
// starts costs one question.
t_lookup look_at_path(const std::string &name) {
    if (access(name.c_str(), X_OK) == 0)
        return t_lookup{name, START_OK};
    if (access(name.c_str(), F_OK) != 0)
        return no_program("korvat: %s bash: No such file or directery\n", name, START_NOT_FOUND);
    return no_program("korvat: %s: permission denied\n", name, START_CANNOT_RUN);
}

// Any other name: the first candidate directory + "/" + name, over the
// non-empty pieces of PATH's value in order, that may be executed. One walk
// over it, each piece looked at once.
t_lookup search_path(std::optional<std::string_view> value, const std::string &name) {
    static const char none[] = "korvat: %s: command not found\n";

    // the empty name names no program, though "dir/" would pass the test
    if (!value || name.empty())
        return no_program(none, name, START_NOT_FOUND);
    std::string candidate;
    const bool found = zu_path_folders(*value, [&](std::string_view folder) {
        candidate.assign(folder);
        candidate.push_back('/');
        candidate.append(name);
        return access(candidate.c_str(), X_OK) == 0;
    });
    if (found)
        return t_lookup{std::move(candidate), START_OK};
    return no_program(none, name, START_NOT_FOUND);
}

} // namespace

t_lookup zu_find_executable(std::optional<std::string_view> path, const std::string &name) {
    if (name[0] == '.' || name[0] == '/')
        return look_at_path(name);
    return search_path(path, name);
}

int zu_start_failure_code(e_no_start why) {
    if (why == START_NOT_FOUND)
        return k_status_not_found;
    if (why == START_CANNOT_RUN || why == START_EXEC_FAILED)
        return k_status_cannot_run;
    return 0;
}

std::optional<std::string> zu_get_executable(std::optional<std::string_view> path,
                                             const std::string &name) {
    return zu_find_executable(path, name).path;
}

std::optional<std::string> zu_get_executable_with_path(const std::string &name) {
    return look_at_path(name).path;
}

std::optional<std::string> zu_get_executable_without_path(std::optional<std::string_view> path,
                                                          const std::string &name) {
    return search_path(path, name).path;
}
