// Starting one program: which slot wins for 0 and 1, what the program
// inherits, and how a start that fails is told apart from no process.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "execution/spawn.h"
#include "fd_capture.h"
#include "test_support.h"

namespace {

using test_support::file_with;

struct Ran {
    pid_t pid;
    int err;
    int status;
};

// Starts argv[0] with the given slots and waits for it.
Ran run(std::vector<const char *> argv, int in0, int in1, int out0, int out1) {
    argv.push_back(nullptr);
    char *envp[] = {nullptr};
    t_spawn spawn{argv[0], const_cast<char *const *>(argv.data()), envp, {in0, in1}, {out0, out1}};
    Ran ran{0, 0, -1};
    ran.pid = zu_spawn(spawn, ran.err);
    if (ran.pid > 0)
        waitpid(ran.pid, &ran.status, 0);
    return ran;
}

TEST(Spawn, SlotZeroWinsOverSlotOne) {
    struct Case {
        const char *what;
        bool in_redirected; // a file in slot 0 of the input, the pipe in slot 1
        bool out_redirected;
        const char *read;
        bool to_file;
    };
    const Case cases[] = {
        {"pipe in, pipe out", false, false, "pipe\n", false},
        {"file in over the pipe", true, false, "file\n", false},
        {"file out over the pipe", false, true, "pipe\n", true},
        {"both redirected", true, true, "file\n", true},
    };
    for (const Case &c : cases) {
        int in_pipe[2];
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(write(in_pipe[1], "pipe\n", 5), 5);
        close(in_pipe[1]);
        int in_file = file_with("file\n");
        int out_file = file_with("");
        Ran ran{};
        auto piped = fd_capture::into_pipe([&](int out_pipe) {
            int in0 = c.in_redirected ? in_file : in_pipe[0];
            int in1 = c.in_redirected ? in_pipe[0] : -1;
            int out0 = c.out_redirected ? out_file : out_pipe;
            int out1 = c.out_redirected ? out_pipe : -1;
            ran = run({"/bin/cat"}, in0, in1, out0, out1);
        });
        EXPECT_GT(ran.pid, 0) << c.what;
        EXPECT_EQ(ran.err, 0) << c.what;
        EXPECT_EQ(piped.bytes, c.to_file ? "" : c.read) << c.what;
        char buf[16] = {};
        EXPECT_EQ(pread(out_file, buf, sizeof(buf) - 1, 0),
                  c.to_file ? static_cast<ssize_t>(std::string(c.read).size()) : 0)
            << c.what;
        if (c.to_file) {
            EXPECT_STREQ(buf, c.read) << c.what;
        }
        close(in_pipe[0]);
        close(in_file);
        close(out_file);
    }
}

TEST(Spawn, AFailedStartIsReapedAndGivesItsReason) {
    struct Case {
        const char *path;
        int err;
    };
    const Case cases[] = {{"/", EACCES}, {"/kv/nothing/here", ENOENT}, {"/dev/null", EACCES}};
    for (const Case &c : cases) {
        Ran ran = run({c.path}, 0, -1, 1, -1);
        EXPECT_EQ(ran.pid, 0) << c.path;
        EXPECT_EQ(ran.err, c.err) << c.path;
    }
    // nothing is left to wait for: the failed children were reaped
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, TheProgramGetsItsArgumentsAndOnlyItsEnvironment) {
    int out = file_with("");
    std::vector<const char *> argv = {"/usr/bin/env", nullptr};
    char kv[] = "KV_SPAWN=1";
    char *envp[] = {kv, nullptr};
    t_spawn spawn{argv[0], const_cast<char *const *>(argv.data()), envp, {0, -1}, {out, -1}};
    int err = -1;
    pid_t pid = zu_spawn(spawn, err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(err, 0);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char buf[64] = {};
    EXPECT_GT(pread(out, buf, sizeof(buf) - 1, 0), 0);
    EXPECT_STREQ(buf, "KV_SPAWN=1\n");
    close(out);
}

} // namespace
