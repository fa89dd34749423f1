#include <cerrno>
#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {
// The one diagnostic of cd for a failed chdir, whatever the reason; 1.
int no_such() {
    zu_putstr_fd("No such file or directory\n", 2);
    return 1;
}

// chdir, and the directory's text to be read again; false (errno set)
// when chdir failed.
bool moved_to(const char *target) {
    if (chdir(target) != 0)
        return false;
    zu_pwd_moved();
    return true;
}

// moved_to: 0, or 1 after the message.
int change_dir(const char *target) {
    return moved_to(target) ? 0 : no_such();
}
} // namespace

int make_move(const std::string &path, int fd) {
    std::optional<std::string> target = get_pwd(fd);

    if (!target)
        return 1;
    target->push_back('/');
    target->append(path);
    if (moved_to(target->c_str()))
        return 0;
    return errno == ENAMETOOLONG ? change_dir(path.c_str()) : no_such();
}

int move_folder(t_args args, int fd) {
    if (args.empty())
        return no_such();
    if (args.size() > 1) {
        zu_putstr_fd("cd: too many argument\n", 2);
        return 1;
    }
    const std::string &path = args[0];

    if (path[0] == '/' || zu_strncmp(path.c_str(), "..", path.size()) == 0)
        return change_dir(path.c_str());
    return make_move(path, fd);
}
