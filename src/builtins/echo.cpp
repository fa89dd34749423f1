/*
 * Builds the output line in memory, leaving out option words, and writes it once.
 */
#include "builtins/builtins.h"
#include "libzux/libzux.h"

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool check_argument(const char *str, bool *check) {
    bool has_n = false;
    for (; *str; ++str) {
        if (*str == 'n')
            has_n = true;
        else if (*str != '-')
            return true;
    }
    // Reached only when the whole word qualified, so "-nx" leaves *check untouched.
    if (has_n)
        *check = true;
    return false;
}

int echo(int fd, t_args strs) {
    size_t size = 1;
    for (const std::string &str : strs)
        size += str.size() + 1;
    std::string line;
    line.reserve(size);
    bool check = false;
    for (size_t i = 0; i < strs.size(); ++i) {
        const char *str = strs[i].c_str();

        while (is_space(*str))
            ++str;
        // Once check is set, option words print as text: a -n b -n gives "a b -n" without a line
        // feed.
        if (check || check_argument(str, &check)) {
            line.append(str);
            if (i + 1 < strs.size())
                line.push_back(' ');
        }
    }
    if (!check)
        line.push_back('\n');
    return builtin_write("echo", fd, line);
}
