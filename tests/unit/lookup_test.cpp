// The program lookup: path names and the search through PATH.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_capture.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

struct found {
    t_lookup lookup;
    std::optional<std::string> path; // what zu_get_executable gives
    std::string out;
    std::string err;
};

// One lookup through each of the two entry points, with PATH's value (none:
// PATH not set) and descriptors 1 and 2 captured; the message of the second
// must repeat that of the first.
found look_up(const std::optional<std::string> &path, const std::string &name) {
    const std::optional<std::string_view> value =
        path ? std::optional<std::string_view>(*path) : std::nullopt;
    found result;

    {
        fd_capture::scratch out(1);
        fd_capture::scratch err(2);

        result.lookup = zu_find_executable(value, name);
        result.out = out.text();
        result.err = err.text();
    }
    fd_capture::scratch again(2);
    result.path = zu_get_executable(value, name);
    EXPECT_EQ(again.text(), result.err) << name;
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
    test_support::in_temp_dir here{"korvat-lk"};
    const std::string base = here.dir.path;

    void SetUp() override {
        for (const char *dir : {"a", "b", "b/sub", "c", "sub"})
            ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
        for (const char *exe :
             {"a/tool", "b/tool", "b/only_b", "b/sub/tool", "tool", ".hidden", "sub/tool"})
            make_file(exe, 0755);
        for (const char *plain : {"a/noexec", "a/only_b", "b/noexec"})
            make_file(plain, 0644);
    }
    static void make_file(const char *name, mode_t mode) {
        const int fd = open(name, O_CREAT | O_WRONLY | O_CLOEXEC, mode);

        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }
};

struct lookup_case {
    const char *path;     // PATH; "@" is the base directory
    const char *name;     // "@" is the base directory
    const char *expected; // nullptr: no program
    const char *err;
    e_no_start why;
    int code; // the exit code the command leaves
};

TEST_F(lookup, finds_the_program_or_says_why_not) {
    const char *none = "korvat: tool: command not found\n";
    const char *nothing = "korvat: ./nothing bash: No such file or directery\n";
    const lookup_case cases[] = {
        // the search through PATH: its order, pieces used as written
        {"@/a:@/b", "tool", "@/a/tool", "", START_OK, 0},
        {"@/b:@/a", "tool", "@/b/tool", "", START_OK, 0},
        {"::@/c::@/b:", "tool", "@/b/tool", "", START_OK, 0},
        {"@/a/", "tool", "@/a//tool", "", START_OK, 0},
        {"@/a///:@/b", "tool", "@/a////tool", "", START_OK, 0},
        {"@/a:@/b", "only_b", "@/b/only_b", "", START_OK, 0},
        {"@/a:@/b", "sub/tool", "@/b/sub/tool", "", START_OK, 0},
        {"sub:@/a", "tool", "sub/tool", "", START_OK, 0},
        {"@/nothing:@/a", "tool", "@/a/tool", "", START_OK, 0},
        {"@/c", "tool", nullptr, none, START_NOT_FOUND, 127},
        {"@/a:@/b", "noexec", nullptr, "korvat: noexec: command not found\n", START_NOT_FOUND, 127},
        // an empty piece is never the current directory, which holds tool
        {"", "tool", nullptr, none, START_NOT_FOUND, 127},
        {":::", "tool", nullptr, none, START_NOT_FOUND, 127},
        {"@/c", "sub/tool", nullptr, "korvat: sub/tool: command not found\n", START_NOT_FOUND, 127},
        // the empty name names no program: "dir/" would pass the test
        {"@/a:@/b", "", nullptr, "korvat: : command not found\n", START_NOT_FOUND, 127},
        {"@/c", "", nullptr, "korvat: : command not found\n", START_NOT_FOUND, 127},
        // names starting with '.' or '/' are paths, PATH or not
        {"@/a:@/b", "./tool", "./tool", "", START_OK, 0},
        {"@/a:@/b", "@/b/tool", "@/b/tool", "", START_OK, 0},
        {"", ".hidden", ".hidden", "", START_OK, 0},
        {"", "./", "./", "", START_OK, 0},
        {"", "./sub/../tool", "./sub/../tool", "", START_OK, 0},
        {"@/a:@/b", "./nothing", nullptr, nothing, START_NOT_FOUND, 127},
        {"@/a:@/b", "/nonexistent/tool", nullptr,
         "korvat: /nonexistent/tool bash: No such file or directery\n", START_NOT_FOUND, 127},
        {"@/a:@/b", "@/a/noexec", nullptr, "korvat: @/a/noexec: permission denied\n",
         START_CANNOT_RUN, 126},
        {"@/a:@/b", "./a/noexec", nullptr, "korvat: ./a/noexec: permission denied\n",
         START_CANNOT_RUN, 126},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " [" + c.name + "]");
        const found f = look_up(at_base(c.path, base), at_base(c.name, base));
        const std::optional<std::string> expected =
            c.expected ? std::optional<std::string>(at_base(c.expected, base)) : std::nullopt;
        EXPECT_EQ(f.lookup.path, expected);
        EXPECT_EQ(f.path, expected);
        EXPECT_EQ(f.lookup.why, c.why);
        EXPECT_EQ(zu_start_failure_code(f.lookup.why), c.code);
        EXPECT_EQ(f.err, at_base(c.err, base));
        EXPECT_EQ(f.out, "");
    }
}

TEST_F(lookup, the_two_halves_keep_their_own_contracts) {
    const std::string path = base + "/a:" + base + "/b";
    fd_capture::scratch err(2);

    // a path is looked at as written, a plain name through PATH, whatever
    // its first character
    EXPECT_EQ(zu_get_executable_with_path("./tool"), "./tool");
    EXPECT_EQ(zu_get_executable_with_path("tool"), "tool");
    EXPECT_EQ(zu_get_executable_without_path(path, "tool"), base + "/a/tool");
    EXPECT_EQ(zu_get_executable_without_path(path, "./only_b"), base + "/b/./only_b");
    EXPECT_EQ(zu_get_executable_without_path(path, ""), std::nullopt);
    EXPECT_EQ(zu_get_executable_with_path("./a/noexec"), std::nullopt);
    EXPECT_EQ(err.text(), "korvat: : command not found\n"
                          "korvat: ./a/noexec: permission denied\n");
}

TEST_F(lookup, a_very_long_path_is_searched_in_order) {
    std::string path;

    // empty pieces, and directories without the program, some with a '/'
    for (int i = 0; i < 100000; i++)
        path += i % 3 == 0 ? std::string(":") : base + (i % 7 == 0 ? "/c/:" : "/c:");
    const found last = look_up(path + base + "/b:" + base + "/a", "tool");
    EXPECT_EQ(last.lookup.path, base + "/b/tool");
    const found missing = look_up(path, "tool");
    EXPECT_EQ(missing.lookup.path, std::nullopt);
    EXPECT_EQ(missing.err, "korvat: tool: command not found\n");
}

TEST_F(lookup, without_path_nothing_is_searched) {
    const found f = look_up(std::nullopt, "tool");
    EXPECT_EQ(f.path, std::nullopt);
    EXPECT_EQ(f.lookup.why, START_NOT_FOUND);
    EXPECT_EQ(f.err, "korvat: tool: command not found\n");

    const found by_path = look_up(std::nullopt, base + "/a/tool");
    EXPECT_EQ(by_path.path, base + "/a/tool");
    EXPECT_EQ(by_path.err, "");
}

} // namespace
