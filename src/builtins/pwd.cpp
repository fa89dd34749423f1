#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {
// The longest directory text accepted, terminator included.
constexpr size_t PWD_BUFFER_SIZE = 4096;
} // namespace

// The current working directory, or nullopt after "Error getcwd\n" has gone
// to fd (directory removed, or its path does not fit in 4096 bytes).
std::optional<std::string> get_pwd(int fd) {
    char buffer[PWD_BUFFER_SIZE] = {};

    if (!getcwd(buffer, PWD_BUFFER_SIZE)) {
        zu_putendl_fd("Error getcwd", fd);
        return std::nullopt;
    }
    return std::string(buffer);
}

// Writes the current directory and a line feed to fd; status 1 when it
// cannot be read, with "Error getcwd\n" on that same descriptor.
int pwd(int fd) {
    const std::optional<std::string> dir = get_pwd(fd);

    if (!dir)
        return 1;
    zu_putendl_fd(dir->c_str(), fd);
    return 0;
}
