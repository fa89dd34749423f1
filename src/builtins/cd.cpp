#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {
// chdir with the one diagnostic of cd, whatever the reason of a failure.
int change_dir(const char *target) {
    if (chdir(target) != 0) {
        zu_putstr_fd("No such file or directory\n", 2);
        return 1;
    }
    return 0;
}
} // namespace

// Enters the current directory joined with "/" and path. When the current
// directory cannot be read, get_pwd has written "Error getcwd\n" to fd and
// the status is 1.
int make_move(const std::string &path, int fd) {
    std::optional<std::string> target = get_pwd(fd);

    if (!target)
        return 1;
    target->push_back('/');
    target->append(path);
    return change_dir(target->c_str());
}

// cd with exactly one argument. An absolute path and the words "", "." and
// ".." go to chdir unchanged; any other path is taken relative to the
// current directory. HOME, "-" and "~" mean nothing special, and the
// environment list is never touched. Messages go to descriptor 2.
int move_folder(t_args args, int fd) {
    if (args.empty()) {
        zu_putstr_fd("No such file or directory\n", 2);
        return 1;
    }
    if (args.size() > 1) {
        zu_putstr_fd("cd: too many argument\n", 2);
        return 1;
    }
    const std::string &path = args[0];

    if (path[0] == '/' || zu_strncmp(path.c_str(), "..", path.size()) == 0)
        return change_dir(path.c_str());
    return make_move(path, fd);
}
