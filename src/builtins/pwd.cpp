/*
 * Copies the directory text that zu_pwd_text holds, so pwd can append a line feed without altering
 * the held text.
 */
#include "builtins/builtins.h"
#include "libzux/libzux.h"

std::optional<std::string> get_pwd(int fd) {
    const std::string *dir = zu_pwd_text(fd);

    if (!dir)
        return std::nullopt;
    return *dir;
}

int pwd(int fd) {
    std::optional<std::string> dir = get_pwd(fd);

    if (!dir)
        return 1;
    dir->push_back('\n');
    return builtin_write("pwd", fd, *dir);
}
