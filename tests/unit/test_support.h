// What several unit tests need around the code under test: environment
// lists from start-up strings and back, and temporary folders that are
// removed whatever the test did in them. Setting one up either works or
// aborts the test program, as the captures of fd_capture.h do.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "env/env.h"

namespace test_support {

using Strs = std::vector<std::string>;

// The standard signals (1..31) of one "SigXxx:" line (`name`, "SigIgn" for
// one) of a /proc/<pid>/status text.
inline std::set<int> status_signals(const std::string &status, const std::string &name) {
    std::istringstream lines(status);
    std::string line;
    std::set<int> sigs;
    while (std::getline(lines, line))
        if (line.rfind(name + ":", 0) == 0) {
            unsigned long long bits = std::strtoull(line.c_str() + name.size() + 1, nullptr, 16);
            for (int sig = 1; sig < 32; ++sig)
                if (bits >> (sig - 1) & 1)
                    sigs.insert(sig);
        }
    return sigs;
}

// The list init_env builds from these NAME=value start-up strings.
inline t_envlist make_env(Strs strs) {
    std::vector<char *> ptrs;

    for (std::string &s : strs)
        ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return init_env(ptrs.data());
}

// "KEY=value" per entry, "KEY" for an entry without a value, in list order
// (of the store or of a plain vector of entries).
template <typename List>
Strs dump(const List &head) {
    Strs out;

    for (const auto &e : head)
        out.push_back(e.value ? std::string(e.key) + "=" + std::string(*e.value)
                              : std::string(e.key));
    return out;
}

// Where the value of the first entry named key is (null for none): a
// borrowed value must stay at that address while other entries change.
inline const char *value_address(std::string_view key, const t_envlist &head) {
    const std::optional<std::string_view> value = get_value_by_key(key, head);

    return value ? value->data() : nullptr;
}

// The environment array that a program started now would get.
inline Strs child_env(t_envlist &head) {
    Strs out;

    for (char **p = zu_child_env(head); *p; ++p)
        out.push_back(*p);
    return out;
}

[[noreturn]] inline void fail(const char *what) {
    std::perror(what);
    std::abort();
}

// A memory file holding `text`, rewound, close-on-exec like korvat's own
// descriptors; the caller closes it.
inline int file_with(const std::string &text) {
    const int fd = memfd_create("test_support", MFD_CLOEXEC);
    size_t done = 0;

    if (fd < 0)
        fail("test_support: memfd_create");
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            fail("test_support: write");
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0)
        fail("test_support: lseek");
    return fd;
}

// The current directory, or "" when it cannot be read (it was removed).
inline std::string cwd() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);

    return ec ? std::string() : dir.string();
}

// A fresh folder in the system's temporary folder, named after `tag`;
// removed with everything in it when the owner goes. `path` is resolved
// (no symbolic link in it), so it equals what getcwd gives inside it.
struct temp_dir {
    std::string path;

    explicit temp_dir(const char *tag = "korvat") {
        std::string tmpl = std::filesystem::temp_directory_path() / tag;
        tmpl += "-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            fail("test_support: mkdtemp");
        std::error_code ec;
        path = std::filesystem::canonical(tmpl, ec).string();
        if (ec)
            path = tmpl;
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    // path + "/" + name
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// While alive, a fresh temporary folder is the current directory; the
// directory current before is entered again before the folder is removed.
struct in_temp_dir {
    std::string saved;
    temp_dir dir;

    explicit in_temp_dir(const char *tag = "korvat") : saved(cwd()), dir(tag) {
        if (saved.empty() || chdir(dir.path.c_str()) != 0)
            fail("test_support: enter the temporary folder");
    }
    ~in_temp_dir() {
        if (chdir(saved.c_str()) != 0)
            std::perror("test_support: leave the temporary folder");
    }
    in_temp_dir(const in_temp_dir &) = delete;
    in_temp_dir &operator=(const in_temp_dir &) = delete;
};

} // namespace test_support
