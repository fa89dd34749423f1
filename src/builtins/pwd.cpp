#include <cerrno>
#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {
// The first buffer tried for the directory text, terminator included; a
// longer text is read again into a buffer twice as large, and so on.
constexpr size_t PWD_BUFFER_SIZE = 4096;
} // namespace

std::optional<std::string> get_pwd(int fd) {
    char buffer[PWD_BUFFER_SIZE];

    if (getcwd(buffer, sizeof(buffer)))
        return std::string(buffer);
    std::string dir(PWD_BUFFER_SIZE, '\0');
    while (errno == ERANGE) {
        dir.resize(dir.size() * 2);
        if (getcwd(dir.data(), dir.size())) {
            dir.resize(zu_strlen(dir.c_str()));
            return dir;
        }
    }
    zu_putendl_fd("Error getcwd", fd);
    return std::nullopt;
}

int pwd(int fd) {
    std::optional<std::string> dir = get_pwd(fd);

    if (!dir)
        return 1;
    dir->push_back('\n');
    return builtin_write("pwd", fd, *dir);
}
