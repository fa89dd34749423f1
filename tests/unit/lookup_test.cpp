// The program lookup: path names and the search through PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "env/env.h"
#include "fd_capture.h"
#include "utils/utils.h"

namespace {

struct found {
    std::optional<std::string> path;
    std::string out;
    std::string err;
};

// One lookup with descriptors 1 and 2 captured.
found look_up(const t_envlist &env, const std::string &name) {
    fd_capture::scratch out(1);
    fd_capture::scratch err(2);
    found result;

    result.path = zu_get_executable(env, name);
    result.out = out.text();
    result.err = err.text();
    return result;
}

// Every "@" of text stands for the test's base directory.
std::string at_base(const std::string &text, const std::string &base) {
    std::string result;

    for (char c : text)
        if (c == '@')
            result += base;
        else
            result += c;
    return result;
}

// A temporary tree, also the current directory during the test:
//   a/tool a/noexec a/only_b(0644)   b/tool b/only_b b/noexec b/sub/tool
//   c/ (empty)   tool .hidden sub/tool   (all executable unless noted)
class lookup : public testing::Test {
protected:
    std::string saved;
    std::string base;

    void SetUp() override {
        char buffer[4096];

        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        saved = buffer;
        std::string tmpl = std::filesystem::temp_directory_path() / "korvat-lk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base = tmpl;
        ASSERT_EQ(chdir(base.c_str()), 0);
        for (const char *dir : {"a", "b", "b/sub", "c", "sub"})
            ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
        for (const char *exe :
             {"a/tool", "b/tool", "b/only_b", "b/sub/tool", "tool", ".hidden", "sub/tool"})
            make_file(exe, 0755);
        for (const char *plain : {"a/noexec", "a/only_b", "b/noexec"})
            make_file(plain, 0644);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved.c_str()), 0);
        std::filesystem::remove_all(base);
    }
    static void make_file(const char *name, mode_t mode) {
        const int fd = open(name, O_CREAT | O_WRONLY | O_CLOEXEC, mode);

        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }
    // An environment list with PATH between two other names.
    static t_envlist env_with_path(std::optional<std::string> path) {
        return t_envlist{
            {"HOME", std::string("/nowhere"), true},
            {"PATH", std::move(path), true},
            {"USER", std::string("u"), true},
        };
    }
};

struct lookup_case {
    const char *path; // PATH; "@" is the base directory
    const char *name;
    const char *expected; // nullptr: no program
    const char *err;
};

TEST_F(lookup, search_through_path) {
    const char *none = "korvat: tool: command not found\n";
    const lookup_case cases[] = {
        {"@/a:@/b", "tool", "@/a/tool", ""},
        {"@/b:@/a", "tool", "@/b/tool", ""},
        {"::@/c::@/b:", "tool", "@/b/tool", ""},
        {"@/a/", "tool", "@/a//tool", ""},
        {"@/a///:@/b", "tool", "@/a////tool", ""},
        {"@/a:@/b", "only_b", "@/b/only_b", ""},
        {"@/a:@/b", "sub/tool", "@/b/sub/tool", ""},
        {"@/c", "tool", nullptr, none},
        {"@/a:@/b", "noexec", nullptr, "korvat: noexec: command not found\n"},
        {"", "tool", nullptr, none},
        {":::", "tool", nullptr, none},
        {"@/c", "sub/tool", nullptr, "korvat: sub/tool: command not found\n"},
        {"sub:@/a", "tool", "sub/tool", ""},
        {"@/nothing:@/a", "tool", "@/a/tool", ""},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        const found f = look_up(env_with_path(at_base(c.path, base)), c.name);
        if (c.expected)
            EXPECT_EQ(f.path, at_base(c.expected, base));
        else
            EXPECT_EQ(f.path, std::nullopt);
        EXPECT_EQ(f.err, c.err);
        EXPECT_EQ(f.out, "");
    }
}

TEST_F(lookup, names_starting_with_dot_or_slash_are_paths) {
    const lookup_case cases[] = {
        {"@/a:@/b", "./tool", "./tool", ""},
        {"@/a:@/b", "@/b/tool", "@/b/tool", ""},
        {"", ".hidden", ".hidden", ""},
        {"", "./", "./", ""},
        {"", "./sub/../tool", "./sub/../tool", ""},
        {"@/a:@/b", "./nothing", nullptr, "korvat: ./nothing bash: No such file or directery\n"},
        {"@/a:@/b", "/nonexistent/tool", nullptr,
         "korvat: /nonexistent/tool bash: No such file or directery\n"},
        {"@/a:@/b", "@/a/noexec", nullptr, "korvat: @/a/noexec: permission denied\n"},
        {"@/a:@/b", "./a/noexec", nullptr, "korvat: ./a/noexec: permission denied\n"},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        const std::string name = at_base(c.name, base);
        const found f = look_up(env_with_path(at_base(c.path, base)), name);
        if (c.expected)
            EXPECT_EQ(f.path, at_base(c.expected, base));
        else
            EXPECT_EQ(f.path, std::nullopt);
        EXPECT_EQ(f.err, at_base(c.err, base));
        EXPECT_EQ(f.out, "");
    }
}

TEST_F(lookup, without_path_nothing_is_searched) {
    const t_envlist no_path = {{"HOME", std::string("/nowhere"), true}};
    const t_envlist empty;

    for (const t_envlist *env : {&no_path, &empty}) {
        const found f = look_up(*env, "tool");
        EXPECT_EQ(f.path, std::nullopt);
        EXPECT_EQ(f.err, "korvat: tool: command not found\n");
    }
    const found declared = look_up(env_with_path(std::nullopt), "tool");
    EXPECT_EQ(declared.path, std::nullopt);
    EXPECT_EQ(declared.err, "korvat: tool: command not found\n");

    const found by_path = look_up(empty, base + "/a/tool");
    EXPECT_EQ(by_path.path, base + "/a/tool");
    EXPECT_EQ(by_path.err, "");
}

} // namespace
