#include "builtins/builtins.h"
#include "libzux/libzux.h"

int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int check_argument(const char *str, int *check) {
    int has_n = 0;
    for (; *str; ++str) {
        if (*str == 'n')
            has_n = 1;
        else if (*str != '-')
            return 1;
    }
    if (has_n)
        *check = 1;
    return 0;
}

int echo(int fd, t_args strs) {
    size_t size = 1;
    for (const std::string &str : strs)
        size += str.size() + 1;
    std::string line;
    line.reserve(size);
    int check = 0;
    for (size_t i = 0; i < strs.size(); ++i) {
        const char *str = strs[i].c_str();

        while (is_space(*str))
            ++str;
        if (check == 1 || check_argument(str, &check)) {
            line.append(str);
            if (i + 1 < strs.size())
                line.push_back(' ');
        }
    }
    if (check == 0)
        line.push_back('\n');
    return builtin_write("echo", fd, line);
}
