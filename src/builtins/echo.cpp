#include "builtins/builtins.h"

#include <cstring>
#include <memory>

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

// The output is made in a buffer of its largest size (on the stack for the
// usual short line), each word copied in once; a word holds no zero byte,
// so what follows its leading blanks is all of it.
int echo(int fd, t_args strs) {
    size_t size = 1;
    for (const std::string &str : strs)
        size += str.size() + 1;
    char small[256];
    std::unique_ptr<char[]> large;
    char *out = small;
    if (size > sizeof(small)) {
        large = std::make_unique_for_overwrite<char[]>(size);
        out = large.get();
    }
    size_t len = 0;
    bool check = false;
    for (size_t i = 0; i < strs.size(); ++i) {
        const std::string &arg = strs[i];
        size_t skip = 0;

        while (skip < arg.size() && is_space(arg[skip]))
            ++skip;
        if (check || check_argument(arg.c_str() + skip, &check)) {
            // a false alarm: out is a run of bytes handed on with its length
            // (len), never read as a C string, so nothing is to end it
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
            std::memcpy(out + len, arg.data() + skip, arg.size() - skip);
            len += arg.size() - skip;
            if (i + 1 < strs.size())
                out[len++] = ' ';
        }
    }
    if (!check)
        out[len++] = '\n';
    return builtin_write("echo", fd, std::string_view(out, len));
}
