// The pipeline parser: records, slots, words and builtin recognition.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "execution/builtin_table.h"
#include "fd_capture.h"
#include "parse/parse.h"
#include "test_support.h"

namespace {

// Each test starts from a fresh t_data. Records left in data.cmds go through zu_cmddel when the
// test ends, so a test that deletes a record itself must also take it out of the vector.
struct ParseFixture : ::testing::Test {
    // an input that is no terminal, as a script's
    t_input_state input;
    t_data data{};
    test_support::temp_dir tmp{"korvat-parse"};
    // Copied from tmp, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string dir = tmp.path;
    // lookups write their messages to fd 2; keep them out of the test output
    fd_capture::scratch quiet{2};

    // data.input has to be set before a line is parsed. The PATH entry gives lookups fixed
    // folders, whatever PATH the test program was started with.
    void SetUp() override {
        data.input = &input;
        add_sort(data.env, {"PATH", std::string("/usr/bin:/bin"), true});
    }
    // gtest runs this after a failed ASSERT too, so a test that stops halfway still has its
    // records deleted.
    void TearDown() override {
        for (t_cmd &cmd : data.cmds)
            zu_cmddel(cmd);
    }
};

// The outer ends get the standard descriptors, 0 for the left input and 1 for the right output.
// The ends that face each other stay -1, so parsing alone connects nothing, and both pids stay -1
// because nothing was started.
TEST_F(ParseFixture, TwoPiecesGetTheirStandardSlots) {
    ASSERT_EQ(zu_cmds_parser(data, "echo hi | cat"), e_carried::ready);
    ASSERT_EQ(data.cmds.size(), 2u);
    const t_cmd &left = data.cmds[0];
    const t_cmd &right = data.cmds[1];
    EXPECT_EQ(left.args, (std::vector<std::string>{"echo", "hi"}));
    EXPECT_TRUE(left.own_cmd);
    EXPECT_EQ(left.executable, std::optional<std::string>("echo"));
    EXPECT_EQ(left.fd_in[0], 0);
    EXPECT_EQ(left.fd_out[0], -1);
    EXPECT_EQ(left.fd_out[1], -1);
    EXPECT_EQ(right.fd_in[0], -1);
    EXPECT_EQ(right.fd_out[0], 1);
    EXPECT_FALSE(right.own_cmd);
    ASSERT_TRUE(right.executable);
    // Only access() is asked, not a fixed path, since cat may be found in either of the two PATH
    // folders.
    EXPECT_EQ(access(right.executable->c_str(), X_OK), 0);
    EXPECT_EQ(left.pid, -1);
    EXPECT_EQ(right.pid, -1);
}

// One line with a single piece and what its record must say. The code is 0 where a start may be
// tried, 127 where nothing was found and 126 where the file is there but cannot be executed.
struct Recognition {
    const char *line;
    bool own_cmd;
    const char *first_word;
    int start_failure_code;
};

TEST_F(ParseFixture, BuiltinRecognitionAfterQuoteRemoval) {
    const Recognition cases[] = {
        {"\"echo\" x", true, "echo", 0},
        {"'exit'", true, "exit", 0},
        {"ec\"ho\" x", true, "echo", 0},
        {"ECHO x", false, "ECHO", 127},
        {"/bin/echo x", false, "/bin/echo", 0},
        {"./kv_nothing", false, "./kv_nothing", 127},
        {"/etc/passwd", false, "/etc/passwd", 126},
        {"kv_nosuch", false, "kv_nosuch", 127},
        // the empty name names no program, though "/usr/bin/" passes access()
        {"\"\"", false, "", 127},
        {"'' x", false, "", 127},
        // a searchable directory named as a path is found; its start fails
        {"/", false, "/", 0},
        {"env", true, "env", 0},
        {"cd ..", true, "cd", 0},
    };
    for (const Recognition &c : cases) {
        ASSERT_EQ(zu_cmds_parser(data, c.line), e_carried::ready) << c.line;
        ASSERT_EQ(data.cmds.size(), 1u) << c.line;
        const t_cmd &cmd = data.cmds[0];
        // own_cmd is a pointer to the table's entry, so ec"ho" has to reach the very entry that
        // the plain word echo finds.
        EXPECT_EQ(cmd.own_cmd, c.own_cmd ? zu_find_builtin(c.first_word) : nullptr) << c.line;
        EXPECT_EQ(cmd.args[0], c.first_word) << c.line;
        EXPECT_EQ(cmd.start_failure_code, c.start_failure_code) << c.line;
        // A builtin's executable is its own first word, and a failed lookup leaves none. The rows
        // with neither, /bin/echo and /, do not have theirs compared.
        if (c.own_cmd) {
            EXPECT_EQ(cmd.executable, std::optional<std::string>(cmd.args[0])) << c.line;
        } else if (c.start_failure_code) {
            EXPECT_FALSE(cmd.executable) << c.line;
        }
        // Deleted and then cleared, so that the next line starts with no records and TearDown does
        // not meet this one again.
        zu_cmddel(data.cmds[0]);
        data.cmds.clear();
    }
}

// A program is searched through the value PATH has in the list when its
// line is parsed; PATH removed or declared without a value searches nothing.
TEST_F(ParseFixture, ProgramsAreSearchedThroughPathAsTheListHoldsItNow) {
    const std::string tool = dir + "/kv_tool";
    // If open fails, close gets -1 and fails as well, so one assertion covers both calls.
    ASSERT_EQ(close(open(tool.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755)), 0);
    // The mode given to open is cut by the umask (077 would leave 0700); chmod sets it in full.
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    enum { SET, NO_VALUE, REMOVED };
    // The order counts: each step changes the list that the step before left. The second also
    // shows that a folder that does not exist, placed first, does not end the search.
    const struct {
        int how;
        std::string path;
        std::optional<std::string> found;
    } steps[] = {
        {SET, "/usr/bin:/bin", std::nullopt}, {SET, "/nowhere:" + dir, tool},
        {NO_VALUE, "", std::nullopt},         {SET, dir, tool},
        {REMOVED, "", std::nullopt},
    };
    for (const auto &step : steps) {
        if (step.how == SET)
            create_value_by_key("PATH", step.path, data.env);
        else if (step.how == NO_VALUE)
            create_value_by_key("PATH", std::nullopt, data.env);
        else
            delete_by_key("PATH", data.env);
        ASSERT_EQ(zu_cmds_parser(data, "kv_tool x"), e_carried::ready);
        ASSERT_EQ(data.cmds.size(), 1u);
        EXPECT_EQ(data.cmds[0].executable, step.found) << step.how << " " << step.path;
        EXPECT_EQ(data.cmds[0].start_failure_code, step.found ? 0 : 127) << step.path;
        zu_cmddel(data.cmds[0]);
        data.cmds.clear();
    }
}

// Only spaces outside quotes separate words. The tab therefore joins 'a b' and "c|d" into one
// word, the quoted | starts no new piece, and the empty pair in x''y vanishes without splitting
// it.
TEST_F(ParseFixture, WordsKeepOtherWhitespaceAndLoseTheirQuotes) {
    ASSERT_EQ(zu_cmds_parser(data, "echo  'a b'\t\"c|d\"  x''y "), e_carried::ready);
    ASSERT_EQ(data.cmds.size(), 1u);
    EXPECT_EQ(data.cmds[0].args, (std::vector<std::string>{"echo", "a b\tc|d", "xy"}));
}

// The two parses need no clearing between them, since the first leaves no record behind.
TEST_F(ParseFixture, EmptyLineGivesNoRecordAndBlanksAWordlessOne) {
    EXPECT_EQ(zu_cmds_parser(data, ""), e_carried::ready);
    EXPECT_TRUE(data.cmds.empty());
    ASSERT_EQ(zu_cmds_parser(data, "  "), e_carried::ready);
    ASSERT_EQ(data.cmds.size(), 1u);
    EXPECT_TRUE(data.cmds[0].args.empty());
    EXPECT_FALSE(data.cmds[0].executable);
}

TEST_F(ParseFixture, PieceWithoutWordsCreatesItsFileAndHoldsNothing) {
    std::string out = std::string(dir) + "/out";
    ASSERT_EQ(zu_cmds_parser(data, "> " + out), e_carried::ready);
    ASSERT_EQ(data.cmds.size(), 1u);
    const t_cmd &cmd = data.cmds[0];
    EXPECT_TRUE(cmd.args.empty());
    EXPECT_FALSE(cmd.executable);
    // its redirection was closed at once; the standard slots were filled after
    EXPECT_EQ(cmd.fd_in[0], 0);
    EXPECT_EQ(cmd.fd_out[0], 1);
    EXPECT_EQ(access(out.c_str(), F_OK), 0);
}

// The second piece fails on its missing input: it leaves no record, and wc after it is not
// reached. The record of echo stays, with its output still on a descriptor above the standard
// three.
TEST_F(ParseFixture, FailureInALaterPieceKeepsTheEarlierRecords) {
    std::string missing = std::string(dir) + "/missing";
    std::string made = std::string(dir) + "/made";
    EXPECT_EQ(zu_cmds_parser(data, "echo a > " + made + " | cat < " + missing + " | wc"),
              e_carried::failed);
    ASSERT_EQ(data.cmds.size(), 1u);
    EXPECT_EQ(data.cmds[0].args[0], "echo");
    EXPECT_GT(data.cmds[0].fd_out[0], 2);
    EXPECT_EQ(data.exit_code, 1);
}

} // namespace
