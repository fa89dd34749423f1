// echo, pwd, cd, exit and the numeric test of exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "builtins/builtins.h"
#include "fd_capture.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

using fd_capture::outputs;
using fd_capture::run;
using fd_capture::run_full;
using test_support::cwd;

// A fresh directory that is the current one while the test runs; the old
// current directory is restored and the tree removed afterwards.
class in_temp_dir : public testing::Test {
protected:
    // Must stay declared before base, which is initialised from it: members are built in
    // declaration order.
    test_support::in_temp_dir here{"korvat-bt"};
    // Compared directly with what getcwd reports, so it has to be an absolute path with no
    // symbolic link in it and no slash at its end.
    const std::string base = here.dir.path;

    // A failed ASSERT returns from this helper alone, and the calling test goes on. The parent of
    // a nested name has to exist already, since mkdir makes one level.
    void make_dir(const std::string &name) {
        ASSERT_EQ(mkdir((base + "/" + name).c_str(), 0755), 0) << name;
    }
    // Makes base/name the current directory and removes it.
    void enter_removed(const std::string &name) {
        make_dir(name);
        // The directory is entered first and removed second. The process then stands in a
        // directory that no longer has a name, which is what makes getcwd fail.
        ASSERT_EQ(chdir((base + "/" + name).c_str()), 0);
        ASSERT_EQ(rmdir((base + "/" + name).c_str()), 0);
    }
};

// --- zu_atoi_check -------------------------------------------------------

struct atoi_case {
    const char *text;
    e_numeric expected;
};

TEST(zu_atoi_check, classifies_exit_arguments) {
    // The limit is the same on both sides of zero, so -2147483648 is out of range although an int
    // could hold it. Leading zeros do not count towards the size. Digits that overflow decide the
    // result before later letters are looked at, hence out_of_range for 99999999999abc. Leading
    // blanks are skipped and blanks alone count as numeric, but an empty text, a lone sign or a
    // trailing blank does not.
    const atoi_case cases[] = {
        {"0", e_numeric::numeric},
        {"42", e_numeric::numeric},
        {"+7", e_numeric::numeric},
        {"-300", e_numeric::numeric},
        {"007", e_numeric::numeric},
        {"2147483647", e_numeric::numeric},
        {"-2147483647", e_numeric::numeric},
        {"+2147483647", e_numeric::numeric},
        {"00000000000000000002147483647", e_numeric::numeric},
        {"2147483648", e_numeric::out_of_range},
        {"-2147483648", e_numeric::out_of_range},
        {"99999999999", e_numeric::out_of_range},
        {"99999999999abc", e_numeric::out_of_range},
        {"18446744073709551617", e_numeric::out_of_range},
        {" \t\n\v\f\r5", e_numeric::numeric},
        {"   ", e_numeric::numeric},
        {"5 ", e_numeric::not_numeric},
        {"5\t", e_numeric::not_numeric},
        {"", e_numeric::not_numeric},
        {"+", e_numeric::not_numeric},
        {"-", e_numeric::not_numeric},
        {"  -", e_numeric::not_numeric},
        {"+-1", e_numeric::not_numeric},
        {"--1", e_numeric::not_numeric},
        {"1-", e_numeric::not_numeric},
        {"abc", e_numeric::not_numeric},
        {"12abc", e_numeric::not_numeric},
        {"1 2", e_numeric::not_numeric},
        {"- 1", e_numeric::not_numeric},
        {"0x10", e_numeric::not_numeric},
        {"1.0", e_numeric::not_numeric},
    };
    for (const atoi_case &c : cases)
        EXPECT_EQ(zu_atoi_check(c.text), c.expected) << '"' << c.text << '"';
}

// --- exit ----------------------------------------------------------------

struct exit_case {
    std::vector<std::string> args;
    int code;
    const char *out;
    const char *err;
};

TEST(zu_exit, codes_and_messages) {
    // An accepted number is cut to its low byte: 256 gives 0, -1 gives 255, and -300 gives -300 +
    // 512 = 212. A first argument that is not numeric is reported before the count of arguments
    // is, but one that is merely out of range is not: 99999999999 alone ends with 2, and with a
    // second argument it ends with 1 as too many. Rejected calls print no "exit" line.
    const exit_case cases[] = {
        {{}, 0, "exit\n", ""},
        {{"3"}, 3, "exit\n", ""},
        {{"0"}, 0, "exit\n", ""},
        {{"255"}, 255, "exit\n", ""},
        {{"256"}, 0, "exit\n", ""},
        {{"-1"}, 255, "exit\n", ""},
        {{"+7"}, 7, "exit\n", ""},
        {{"-300"}, 212, "exit\n", ""},
        {{"2147483647"}, 255, "exit\n", ""},
        {{"-2147483647"}, 1, "exit\n", ""},
        {{" 5"}, 5, "exit\n", ""},
        {{"   "}, 0, "exit\n", ""},
        {{"5 "}, 1, "", "korvat: exit 5 : numeric argument required"},
        {{"abc", "5"}, 1, "", "korvat: exit abc: numeric argument required"},
        {{"5", "abc"}, 1, "", "korvat: exit too many arguments"},
        {{"99999999999"}, 2, "", "korvat: exit 99999999999: numeric argument required"},
        {{"99999999999", "1"}, 1, "", "korvat: exit too many arguments"},
        {{"-2147483648"}, 2, "", "korvat: exit -2147483648: numeric argument required"},
        {{"-"}, 1, "", "korvat: exit -: numeric argument required"},
        {{"+"}, 1, "", "korvat: exit +: numeric argument required"},
        {{""}, 1, "", "korvat: exit : numeric argument required"},
        {{"", "1"}, 1, "", "korvat: exit : numeric argument required"},
    };
    for (const exit_case &c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(c.args) + (quiet ? " quiet" : ""));
            // zu_exit takes no descriptor, so the one that run offers is ignored, and what it
            // writes is checked through out and err.
            const outputs o = run([&](int) { return zu_exit(c.args, quiet); });
            EXPECT_EQ(o.status, c.code);
            // a script's exit writes no "exit" line, and the same messages
            EXPECT_EQ(o.out, quiet ? "" : c.out);
            EXPECT_EQ(o.err, c.err);
        }
    }
}

// --- echo ----------------------------------------------------------------

struct echo_case {
    std::vector<std::string> args;
    const char *expected;
};

TEST(echo, option_words_blanks_and_line_feed) {
    // A word made of n and - alone is dropped, and if it holds an n it also turns off the line
    // feed. Once that has happened, later words are printed whatever they look like: -n -n a gives
    // "-n a". Leading blanks are trimmed before this test, trailing ones stay. The blank after a
    // printed word depends on there being another argument, even one that is dropped, so a -n
    // gives "a " and not "a".
    const echo_case cases[] = {
        {{}, "\n"},
        {{"hello", "world"}, "hello world\n"},
        {{"-n", "-n", "a"}, "-n a"},
        {{"-nx", "a"}, "-nx a\n"},
        {{"-N", "a"}, "-N a\n"},
        {{"-n -n", "a"}, "-n -n a\n"},
        {{"n", "a"}, "a"},
        {{"--", "a"}, "a\n"},
        {{"-", "a"}, "a\n"},
        {{"-nnn-n", "--", "a"}, "-- a"},
        {{"-n"}, ""},
        {{"a", "-n"}, "a "},
        {{"a", "-n", "b"}, "a b"},
        {{"a", "-n", "-n"}, "a -n"},
        {{"", "a"}, "a\n"},
        {{"a", ""}, "a \n"},
        {{"a", "", "b"}, "a b\n"},
        {{"  a"}, "a\n"},
        {{" \t\n\v\f\rb  c\t"}, "b  c\t\n"},
        {{" -n", "a"}, "a"},
        {{"a", "  "}, "a \n"},
        {{"-n", "  ", "x"}, " x"},
    };
    for (const echo_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const outputs o = run([&](int fd) { return echo(fd, c.args); });
        EXPECT_EQ(o.status, 0);
        // The line belongs on the descriptor passed in; the next two checks catch output that
        // strays to the standard streams.
        EXPECT_EQ(o.fd, c.expected);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

TEST(echo, the_argument_vector_is_left_unchanged) {
    // Both words start with blanks that echo leaves out of its output, so trimming them in the
    // caller's strings would show up here.
    const std::vector<std::string> args = {"  a", " -n"};
    const std::vector<std::string> copy = args;

    run([&](int fd) { return echo(fd, args); });
    EXPECT_EQ(args, copy);
}

TEST(echo, check_argument_only_ever_sets_the_flag) {
    // The flag can go from false to true but not back: "-" leaves a true flag true. " -n" counts
    // as a word to print because no trimming happens at this level; echo has to strip the blanks
    // before it asks.
    const struct {
        const char *word;
        bool check_in;
        // The return value: true when the word is to be printed, false when it is swallowed as an
        // option.
        bool printed;
        bool check_out;
    } cases[] = {
        {"", false, false, false},   {"-", false, false, false},  {"--", false, false, false},
        {"n", false, false, true},   {"-n", false, false, true},  {"n-n-", false, false, true},
        {"-", true, false, true},    {"-na", false, true, false}, {"a", true, true, true},
        {" -n", false, true, false},
    };
    for (const auto &c : cases) {
        bool check = c.check_in;

        EXPECT_EQ(check_argument(c.word, &check), c.printed) << '"' << c.word << '"';
        EXPECT_EQ(check, c.check_out) << '"' << c.word << '"';
    }
}

TEST(echo, is_space_accepts_exactly_six_characters) {
    const std::string spaces = " \t\n\v\f\r";

    // Covers all 256 values of a signed char, including the negative ones. The counter is an int
    // because a signed char could not reach 128 and the loop would not end.
    for (int c = -128; c < 128; ++c)
        EXPECT_EQ(is_space(static_cast<char>(c)),
                  c != 0 && spaces.find(static_cast<char>(c)) != std::string::npos)
            << c;
}

// --- pwd and get_pwd -----------------------------------------------------

TEST_F(in_temp_dir, pwd_writes_the_directory_to_its_descriptor) {
    make_dir("sub");
    ASSERT_EQ(chdir("sub"), 0);
    const outputs o = run([](int fd) { return pwd(fd); });

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.fd, base + "/sub\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");

    // Filled through the lambda's capture, since run hands back just an int status; this relies on
    // run calling the lambda in this same process.
    std::optional<std::string> dir;
    const outputs g = run([&](int fd) {
        dir = get_pwd(fd);
        return 0;
    });
    EXPECT_EQ(dir, base + "/sub");
    // Joining the three outputs checks at once that each is empty: get_pwd returns the text and
    // writes nothing on success.
    EXPECT_EQ(g.fd + g.out + g.err, "");
}

TEST_F(in_temp_dir, removed_directory_gives_error_getcwd_on_the_descriptor) {
    enter_removed("gone");
    const outputs o = run([](int fd) { return pwd(fd); });

    EXPECT_EQ(o.status, 1);
    // The message goes to the descriptor meant for the path, not to standard error, so whoever
    // reads the output of pwd receives it.
    EXPECT_EQ(o.fd, "Error getcwd\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");

    // Starts with a value so that the nullopt expected below can come only from get_pwd.
    std::optional<std::string> dir = "unset";
    const outputs g = run([&](int fd) {
        dir = get_pwd(fd);
        return 0;
    });
    EXPECT_EQ(dir, std::nullopt);
    EXPECT_EQ(g.fd, "Error getcwd\n");
    EXPECT_EQ(g.out + g.err, "");
}

// Directory texts around the first buffer's size and far beyond it are read
// whole, by get_pwd and by pwd, and cd goes on from there by relative names.
TEST_F(in_temp_dir, get_pwd_reads_directories_of_any_length) {
    // The names entered, in order, so that the end of the test can climb back and remove them one
    // at a time.
    std::vector<std::string> chain;
    size_t len = base.size();

    // a chain of names that reaches exactly 4093 bytes, then 4095 and 4096
    // bytes through "a" and "ab", then some 9000 bytes
    while (len < 4093) {
        const size_t rem = 4093 - len;
        // Each level costs a slash and k letters, k being at most 200, so k + 1 never exceeds what
        // is left.
        size_t k = rem - 1 < 200 ? rem - 1 : 200;

        // One byte left over could not hold a slash and a letter, so this name is made a letter
        // shorter. With 202 bytes to go, k drops from 200 to 199, 2 bytes remain, and a last
        // one-letter name ends at exactly 4093.
        if (rem - (k + 1) == 1)
            --k;
        chain.push_back(std::string(k, 'd'));
        // Relative names throughout: the full path would soon pass the length that a single system
        // call accepts.
        ASSERT_EQ(mkdir(chain.back().c_str(), 0755), 0);
        ASSERT_EQ(chdir(chain.back().c_str()), 0);
        len += k + 1;
    }
    ASSERT_EQ(len, 4093u);
    const std::string at_4093 = cwd();
    ASSERT_EQ(mkdir("a", 0755), 0);
    ASSERT_EQ(mkdir("ab", 0755), 0);
    ASSERT_EQ(mkdir("ab/x", 0755), 0);

    // "/a" makes 4095 bytes, 4096 with the terminating null, and "/ab" makes one more, so the two
    // sit on either side of a 4096-byte buffer.
    for (const char *name : {"a", "ab"}) {
        std::optional<std::string> dir;
        ASSERT_EQ(chdir(name), 0);
        const outputs g = run([&](int fd) {
            dir = get_pwd(fd);
            return 0;
        });
        const outputs p = run([](int fd) { return pwd(fd); });
        // Goes back up before the checks, so that the next name is looked up from the end of the
        // chain.
        ASSERT_EQ(chdir(".."), 0);

        EXPECT_EQ(dir, at_4093 + "/" + name);
        EXPECT_EQ(g.fd + g.out + g.err, "");
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.fd, at_4093 + "/" + name + "\n");
        EXPECT_EQ(p.out + p.err, "");
    }
    // cd from a directory whose name with the argument is too long a path
    const std::vector<std::string> into = {"ab"};
    const std::vector<std::string> deeper = {"./x"};
    EXPECT_EQ(run([&](int fd) { return move_folder(into, fd); }).status, 0);
    EXPECT_EQ(run([&](int fd) { return move_folder(deeper, fd); }).status, 0);
    EXPECT_EQ(cwd(), at_4093 + "/ab/x");
    // Back to the 4093-byte directory, so that the first "e" is made beside "a" and "ab".
    ASSERT_EQ(chdir("../.."), 0);

    const size_t first_e = chain.size();
    // Adds 201 bytes a step, so it stops at 4093 + 25 * 201 = 9118, not at 9000 itself.
    while (len < 9000) {
        chain.push_back(std::string(200, 'e'));
        ASSERT_EQ(mkdir(chain.back().c_str(), 0755), 0);
        ASSERT_EQ(chdir(chain.back().c_str()), 0);
        len += 201;
    }
    std::optional<std::string> deep;
    const outputs g = run([&](int fd) {
        deep = get_pwd(fd);
        return 0;
    });
    const outputs p = run([](int fd) { return pwd(fd); });
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->size(), len);
    EXPECT_EQ(*deep, cwd());
    EXPECT_EQ(g.fd + g.out + g.err, "");
    EXPECT_EQ(p.fd, *deep + "\n");

    // The tree is too deep for a removal by full path names; "a" and "ab"
    // stand beside the first "e".
    for (size_t i = chain.size(); i-- > 0;) {
        // True when the current directory is the last "d" one, after the "e" names are gone. What
        // stands beside them has to go now, or removing this directory would fail.
        if (i + 1 == first_e) {
            rmdir("a");
            rmdir("ab/x");
            rmdir("ab");
        }
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(chain[i].c_str()), 0);
    }
}

// --- write errors ----------------------------------------------------------

TEST_F(in_temp_dir, output_that_cannot_be_written_fails_the_builtin) {
    const std::vector<std::string> words = {"hi", "there"};
    const std::vector<std::string> silent = {"-n"};
    const struct {
        const char *name;
        // A std::function, because the lambdas have different types and some of them capture.
        std::function<int(int)> call;
        int status;
        const char *err;
    } cases[] = {
        {"echo", [&](int fd) { return echo(fd, words); }, 1,
         "korvat: echo: write error: No space left on device\n"},
        {"pwd", [](int fd) { return pwd(fd); }, 1,
         "korvat: pwd: write error: No space left on device\n"},
        // nothing to write, nothing to fail
        {"echo -n", [&](int fd) { return echo(fd, silent); }, 0, ""},
    };
    for (const auto &c : cases) {
        // Writes to the descriptor given here fail for lack of space. The complaint is expected on
        // standard error, since the output itself cannot carry it.
        const outputs o = run_full(c.call);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
    }
}

// Lines about the size up to which echo makes them on the stack.
TEST(echo, lines_about_its_buffer_size) {
    // The line is n + 5 bytes long, so this tries every length from 245 to 274.
    for (size_t n = 240; n < 270; n++) {
        const std::vector<std::string> args = {"a", std::string(n, 'b'), "c"};
        const outputs o = run([&](int fd) { return echo(fd, args); });
        EXPECT_EQ(o.fd, "a " + std::string(n, 'b') + " c\n") << n;
    }
}

// The line goes to the descriptor whole, in one write: readers of a pipe see
// it arrive at once.
TEST(echo, writes_its_line_in_one_piece) {
    // Makes a line of 3005 bytes, below the 4096 that Linux writes to a pipe without splitting.
    const std::vector<std::string> args = {"a", std::string(3000, 'b'), "c"};
    const fd_capture::piped got =
        fd_capture::into_pipe([&](int fd) { return echo(fd, args); }, fd_capture::mode::packets);

    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, "a " + std::string(3000, 'b') + " c\n");
    // The bytes alone would look the same after several writes; the count tells them apart.
    EXPECT_EQ(got.writes, 1u);
}

// --- cd ------------------------------------------------------------------

struct cd_case {
    std::vector<std::string> args;
    int status;
    const char *err;
    const char *dir; // the directory afterwards, below base
};

TEST_F(in_temp_dir, cd_moves_or_reports_on_descriptor_2) {
    const char *nsf = "No such file or directory\n";

    // "sub" comes before "sub/deep", which needs it. The other names resemble shell shorthand or
    // the parent directory, and cd has to take them literally.
    for (const char *name : {"sub", "sub/deep", "...", "-", "~", "..x"})
        make_dir(name);
    {
        const int file = open((base + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    const std::string parent = std::filesystem::path(base).parent_path();
    // Too many arguments are refused even when the first is a valid directory, and nothing moves.
    // A regular file gets the same message as a missing name. With no argument cd fails instead of
    // going to a home directory.
    const cd_case cases[] = {
        {{}, 1, nsf, ""},
        {{"sub", "sub"}, 1, "cd: too many argument\n", ""},
        {{"sub", "x", "y"}, 1, "cd: too many argument\n", ""},
        {{""}, 1, nsf, ""},
        {{"missing"}, 1, nsf, ""},
        {{"file"}, 1, nsf, ""},
        {{"sub"}, 0, "", "/sub"},
        {{"./sub"}, 0, "", "/sub"},
        {{"sub/../sub/deep"}, 0, "", "/sub/deep"},
        {{"."}, 0, "", ""},
        {{"..."}, 0, "", "/..."},
        {{"..x"}, 0, "", "/..x"},
        {{"-"}, 0, "", "/-"},
        {{"~"}, 0, "", "/~"},
        {{base + "/sub/deep"}, 0, "", "/sub/deep"},
    };
    for (const cd_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Earlier cases may have moved away, and the relative targets are meant from base.
        ASSERT_EQ(chdir(base.c_str()), 0);
        const outputs o = run([&](int fd) { return move_folder(c.args, fd); });
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.fd + o.out, "");
        // Checked after failures too: a refused cd must leave the process where it was.
        EXPECT_EQ(cwd(), base + c.dir);
    }
    ASSERT_EQ(chdir(base.c_str()), 0);
    const std::vector<std::string> up = {".."};
    EXPECT_EQ(run([&](int fd) { return move_folder(up, fd); }).status, 0);
    EXPECT_EQ(cwd(), parent);
}

// In a removed directory only the relative targets are joined to the
// current directory, which then cannot be read.
TEST_F(in_temp_dir, cd_from_a_removed_directory) {
    const char *getcwd_error = "Error getcwd\n";
    // A null dir means the place is not checked, because a removed directory has no path to read.
    // ".." still leads to base, and "." succeeds without moving. The empty argument is refused
    // with its own message before the current directory is asked for.
    const cd_case cases[] = {
        {{".."}, 0, "", ""},         {{"."}, 0, "", nullptr},
        {{"..."}, 1, "", nullptr},   {{"sub"}, 1, "", nullptr},
        {{"./sub"}, 1, "", nullptr}, {{""}, 1, "No such file or directory\n", nullptr},
        {{"/"}, 0, "", "/"},
    };
    for (const cd_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(chdir(base.c_str()), 0);
        enter_removed("gone");
        // Picks out the targets that need the current directory's path. For these the getcwd error
        // arrives on the passed descriptor, while standard error stays empty.
        const bool relative =
            c.args[0] != "" && c.args[0][0] != '/' && c.args[0] != ".." && c.args[0] != ".";
        const outputs o = run([&](int fd) { return move_folder(c.args, fd); });
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.fd, relative ? getcwd_error : "");
        EXPECT_EQ(o.out, "");
        if (c.dir) {
            // Unlike in the test above, a dir starting with a slash is taken here as a full path:
            // "/" is the root, and "" is base itself.
            EXPECT_EQ(cwd(), c.dir[0] == '/' ? std::string(c.dir) : base + c.dir);
        }
    }
}

} // namespace
