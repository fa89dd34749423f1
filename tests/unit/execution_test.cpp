// The builtin table with its dispatch, and the programs' environment array
// as export and unset change the list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "execution/builtin_table.h"
#include "execution/execution.h"
#include "fd_capture.h"
#include "parse/parse.h"
#include "test_support.h"

namespace {

using test_support::Strs;

// Checks builtin lookup, dispatch, exit codes and the environment array against a t_data that each
// fixture test gets fresh. SetUp seeds two variables and opens /dev/null. Tests then make records
// with builtin(), run them through zu_own_cmd or the whole turn in zu_cmd_executor, and compare
// status, captured output and data.exit_code. Steps within one test share data, so what one step
// leaves there is the next one's starting point.
struct ExecutionFixture : ::testing::Test {
    t_data data{};
    int null_fd = -1;

    void SetUp() override {
        data.env = test_support::make_env({"PATH=/usr/bin:/bin", "HOME=/h"});
        null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null_fd, 0);
    }
    void TearDown() override {
        // Covers only records still in data.cmds; a test that clears the list itself has to call
        // zu_cmddel first.
        for (t_cmd &cmd : data.cmds)
            zu_cmddel(cmd);
        close(null_fd);
    }

    // A builtin's record as the parser makes it, writing to /dev/null.
    t_cmd builtin(Strs args) {
        // args must hold at least the name, since args[0] is read. A name outside the table leaves
        // own_cmd null, which callers can test.
        t_cmd cmd = zu_cmdnew();
        cmd.args = std::move(args);
        cmd.executable = cmd.args[0];
        cmd.own_cmd = zu_find_builtin(cmd.args[0]);
        cmd.fd_in[0] = 0;
        cmd.fd_out[0] = null_fd;
        return cmd;
    }

    Strs child_env() {
        Strs out;
        // The array ends at a null pointer. Copying each string lets the result be compared after
        // the list changes again.
        for (char **p = zu_child_env(data.env); *p; ++p)
            out.emplace_back(*p);
        return out;
    }
};

TEST(BuiltinTable, NamesInDispatchOrderAndExactLookup) {
    Strs names;
    for (size_t i = 0; i < g_builtin_count; ++i)
        names.emplace_back(g_builtin_table[i].name);
    // Pins order and count together: adding, removing or moving a table entry fails here.
    EXPECT_EQ(names, Strs({"pwd", "env", "export", "cd", "unset", "echo", "exit"}));
    for (size_t i = 0; i < g_builtin_count; ++i)
        EXPECT_EQ(zu_find_builtin(g_builtin_table[i].name), &g_builtin_table[i]);
    for (const char *miss :
         {"", "ech", "echoo", "ECHO", "echo ", " echo", "/bin/echo", "ex", "exit2", "e"})
        EXPECT_EQ(zu_find_builtin(miss), nullptr) << '"' << miss << '"';
    // The explicit length 6 keeps the NUL and the x in the view; a lookup that stopped at the NUL
    // would wrongly find echo.
    EXPECT_EQ(zu_find_builtin(std::string_view("echo\0x", 6)), nullptr);
}

TEST_F(ExecutionFixture, TheParserMarksExactlyTheTableNames) {
    for (size_t i = 0; i < g_builtin_count; ++i) {
        std::string line = std::string(g_builtin_table[i].name) + " x";
        ASSERT_EQ(zu_cmds_parser(data, line), e_carried::ready) << line;
        EXPECT_EQ(data.cmds[0].own_cmd, &g_builtin_table[i]) << line;
        // data serves the next name too, so the record is released and the list emptied to keep
        // the next parse at cmds[0].
        zu_cmddel(data.cmds[0]);
        data.cmds.clear();
    }
    ASSERT_EQ(zu_cmds_parser(data, "true"), e_carried::ready);
    EXPECT_FALSE(data.cmds[0].own_cmd);
}

TEST_F(ExecutionFixture, DispatchRunsTheKeptEntryAndLeavesTheExitCodeAlone) {
    // 5 differs from every status returned below (3, 0 and 0), so a dispatch that stored its
    // status would show.
    zu_set_exit_code(data, 5);
    t_cmd exit_cmd = builtin({"exit", "3"});
    {
        // exit's text is expected on descriptor 1, even though the record's fd_out is /dev/null.
        fd_capture::scratch out(1);
        const t_builtin_run run = zu_own_cmd(data, exit_cmd);
        EXPECT_EQ(run.end, e_builtin_end::exit);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(out.text(), "exit\n");
    }
    EXPECT_EQ(data.exit_code, 5);

    // the entry kept in the record runs; the name is not looked up again
    t_cmd kept = builtin({"echo", "hi"});
    // Name and entry now disagree: output of "hi" would mean a lookup by name, the working
    // directory means the kept entry ran.
    kept.own_cmd = zu_find_builtin("pwd");
    auto ran = fd_capture::into_pipe([&](int fd) {
        kept.fd_out[0] = fd;
        const t_builtin_run run = zu_own_cmd(data, kept);
        EXPECT_EQ(run.end, e_builtin_end::status);
        return run.status;
    });
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.bytes, test_support::cwd() + "\n");

    t_cmd echo = builtin({"echo", "hi"});
    auto piped = fd_capture::into_pipe([&](int fd) {
        echo.fd_out[0] = fd;
        return zu_own_cmd(data, echo).status;
    });
    EXPECT_EQ(piped.result, 0);
    EXPECT_EQ(piped.bytes, "hi\n");
    EXPECT_EQ(data.exit_code, 5);
}

// A builtin's turn leaves its status (exit: its code) as the exit code; a
// program's turn leaves it to the wait walk, also when the program is not
// started.
TEST_F(ExecutionFixture, ATurnLeavesTheExitCodeOfItsBuiltin) {
    const struct {
        Strs args;
        e_exec result;
        int exit_code;
    } cases[] = {
        {{"echo", "hi"}, e_exec::next, 0},      {{"cd"}, e_exec::next, 1},
        {{"unset", "1x"}, e_exec::next, 1},     {{"exit", "3"}, e_exec::exit_ran, 3},
        {{"exit", "abc"}, e_exec::exit_ran, 1}, {{"exit", "99999999999"}, e_exec::exit_ran, 2},
        {{"kv_nosuch"}, e_exec::next, 5},
    };
    for (const auto &c : cases) {
        fd_capture::scratch out(1);
        fd_capture::scratch err(2);
        t_cmd cmd = builtin(c.args);
        // Without a builtin or an executable the record stands for a program that cannot be
        // started, so the 5 set below must survive.
        if (!cmd.own_cmd)
            cmd.executable.reset();
        zu_set_exit_code(data, 5);
        ASSERT_EQ(zu_gen_exit_code(data), 0);
        EXPECT_EQ(zu_cmd_executor(data, cmd), c.result) << c.args[0];
        EXPECT_EQ(data.exit_code, c.exit_code) << c.args[0];
        // The text form must follow the number: after echo it has to read "0", not the "5" from
        // before the turn.
        if (c.result == e_exec::next) {
            EXPECT_EQ(std::string(data.exit_code_str.get()), std::to_string(c.exit_code));
        }
        // No row forks: builtins run in this process and kv_nosuch is never started.
        EXPECT_EQ(cmd.pid, -1) << c.args[0];
    }
}

TEST_F(ExecutionFixture, TheProgramsEnvironmentFollowsExportAndUnset) {
    EXPECT_EQ(child_env(), Strs({"HOME=/h", "PATH=/usr/bin:/bin"}));
    char **kept = zu_child_env(data.env);
    // Same pointer, not just equal content: with no change between the calls the array is not
    // rebuilt.
    EXPECT_EQ(zu_child_env(data.env), kept);

    struct Step {
        Strs cmd;
        Strs env_after;
    };
    // Rows build on each other. KW exported without a value stays out of the array until KW=w
    // gives it one, and entries are expected in name order.
    const Step steps[] = {
        {{"echo", "x"}, {"HOME=/h", "PATH=/usr/bin:/bin"}},
        {{"export", "KV=1"}, {"HOME=/h", "KV=1", "PATH=/usr/bin:/bin"}},
        {{"pwd"}, {"HOME=/h", "KV=1", "PATH=/usr/bin:/bin"}},
        {{"export", "KV=2", "KW"}, {"HOME=/h", "KV=2", "PATH=/usr/bin:/bin"}},
        {{"export", "KW=w"}, {"HOME=/h", "KV=2", "KW=w", "PATH=/usr/bin:/bin"}},
        {{"unset", "KV", "HOME"}, {"KW=w", "PATH=/usr/bin:/bin"}},
        {{"env"}, {"KW=w", "PATH=/usr/bin:/bin"}},
    };
    for (const Step &step : steps) {
        t_cmd cmd = builtin(step.cmd);
        zu_own_cmd(data, cmd);
        EXPECT_EQ(child_env(), step.env_after) << step.cmd[0];
    }
}

} // namespace
