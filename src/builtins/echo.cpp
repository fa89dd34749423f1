#include "builtins/builtins.h"
#include "libzux/libzux.h"

// 1 for the six white-space characters that echo skips in front of an
// argument: space, tab, line feed, vertical tab, form feed, carriage return.
int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An option word is made only of '-' and 'n' (the empty word included) and
// is not printed (result 0); one that holds an 'n' sets *check to 1, which
// also suppresses the final line feed. Any other word is printed (result 1).
int check_argument(const char *str, int *check) {
    int has_n;

    has_n = 0;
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

// Writes the arguments to fd, each from its first non-white-space character
// and followed by one blank when any argument comes after it in the vector.
// Option words are consumed only until one holding an 'n' has been seen.
// A line feed ends the output unless such an option word was met. The line
// is made first and written in one piece; 1 when it cannot be written.
int echo(int fd, t_args strs) {
    std::string line;
    size_t size;
    int check;

    size = 1;
    for (const std::string &str : strs)
        size += str.size() + 1;
    line.reserve(size);
    check = 0;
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
