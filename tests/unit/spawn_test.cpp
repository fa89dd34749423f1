// Starting one program: which slot wins for 0 and 1, what the program
// inherits, and how a start that fails is told apart from no process.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "execution/spawn.h"
#include "fd_capture.h"
#include "test_support.h"

namespace {

using test_support::file_with;

struct Ran {
    e_spawn how;
    pid_t pid;
    int err;
    int status;
};

// Both ways of starting a program: sharing the parent's memory until the
// exec, and with a copy of it (a pipeline's piece).
constexpr bool k_beside[] = {false, true};

// Starts argv[0] with the given slots and waits for it.
Ran run(std::vector<const char *> argv, int in0, int in1, int out0, int out1, bool beside = false) {
    argv.push_back(nullptr);
    char *envp[] = {nullptr};
    t_spawn spawn{
        argv[0], const_cast<char *const *>(argv.data()), envp, {in0, in1}, {out0, out1}, 126,
        beside};
    Ran ran{e_spawn::no_process, 0, 0, -1};
    ran.how = zu_spawn(spawn, ran.pid, ran.err);
    if (ran.how == e_spawn::started)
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
    for (const bool beside : k_beside)
        for (const Case &c : cases) {
            SCOPED_TRACE(beside ? "copied memory" : "shared memory");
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
                ran = run({"/bin/cat"}, in0, in1, out0, out1, beside);
            });
            EXPECT_EQ(ran.how, e_spawn::started) << c.what;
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

// A start that fails: the child says why on descriptor 2 in one write
// (the parent writes nothing), the parent gets the reason and nothing is
// left to wait for. A child with a copied memory says the same and ends
// with the status: its start counts as started.
TEST(Spawn, AFailedStartIsReapedAndGivesItsReason) {
    test_support::temp_dir dir("korvat-spawn");
    const std::string garbage_path = dir / "garbage";
    const int garbage = open(garbage_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(garbage, 0);
    ASSERT_EQ(write(garbage, "not a program\n", 14), 14);
    close(garbage);
    struct Case {
        const char *path;
        int in0; // what the child puts onto 0
        int err;
        std::string said;
    };
    const Case cases[] = {
        {"/", 0, EACCES, "korvat: permission denied: /\n"},
        {"/dev/null", 0, EACCES, "korvat: permission denied: /dev/null\n"},
        {"/kv/nothing/here", 0, ENOENT, "korvat: /kv/nothing/here: No such file or directory\n"},
        {garbage_path.c_str(), 0, ENOEXEC, "korvat: " + garbage_path + ": Exec format error\n"},
        // a slot that holds no descriptor fails the set-up before the exec
        {"/bin/cat", 999, EBADF, "korvat: /bin/cat: Bad file descriptor\n"},
    };
    for (const bool beside : k_beside)
        for (const Case &c : cases) {
            SCOPED_TRACE(beside ? "copied memory" : "shared memory");
            Ran ran{};
            std::string said;
            {
                fd_capture::scratch err(2);
                ran = run({c.path}, c.in0, -1, 1, -1, beside);
                said = err.text();
            }
            if (beside) {
                EXPECT_EQ(ran.how, e_spawn::started) << c.path;
                EXPECT_GT(ran.pid, 0) << c.path;
                EXPECT_EQ(ran.err, 0) << c.path;
                EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 126)
                    << c.path << " status " << ran.status;
            } else {
                EXPECT_EQ(ran.how, e_spawn::not_started) << c.path;
                EXPECT_EQ(ran.pid, 0) << c.path;
                EXPECT_EQ(ran.err, c.err) << c.path;
            }
            EXPECT_EQ(said, c.said) << c.path;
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
    t_spawn spawn{argv[0], const_cast<char *const *>(argv.data()), envp, {0, -1}, {out, -1}, 126,
                  false};
    int err = -1;
    pid_t pid = 0;
    ASSERT_EQ(zu_spawn(spawn, pid, err), e_spawn::started);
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

// korvat's own handlers begin like this one; in the interpreter it counts.
volatile sig_atomic_t g_handled = 0;
void counting_handler(int sig) {
    if (zu_spawn_signal_in_child(sig))
        return;
    g_handled = g_handled + 1;
}

// The dispositions and the mask of the test process as korvat sets them up
// (and what korvat may inherit: SIGHUP ignored under nohup, a window-size
// signal ignored, a blocked signal); put back afterwards.
struct KorvatSignals {
    static constexpr int ignored[] = {SIGPIPE, SIGXFSZ,  SIGTSTP, SIGTTIN,
                                      SIGTTOU, SIGWINCH, SIGHUP};
    static constexpr int caught[] = {SIGINT, SIGQUIT};
    struct sigaction saved[32];
    sigset_t mask;

    KorvatSignals() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        struct sigaction handler {};
        handler.sa_handler = counting_handler;
        for (int sig : ignored)
            sigaction(sig, &ign, &saved[sig]);
        for (int sig : caught)
            sigaction(sig, &handler, &saved[sig]);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        sigprocmask(SIG_BLOCK, &usr2, &mask);
    }
    ~KorvatSignals() {
        for (int sig : ignored)
            sigaction(sig, &saved[sig], nullptr);
        for (int sig : caught)
            sigaction(sig, &saved[sig], nullptr);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
};

TEST(Spawn, TheProgramGetsDefaultActionsAndTheInterpretersMask) {
    for (const bool beside : k_beside) {
        SCOPED_TRACE(beside ? "copied memory" : "shared memory");
        KorvatSignals korvat;
        int out = file_with("");
        Ran ran = run({"/bin/cat", "/proc/self/status"}, 0, -1, out, -1, beside);
        ASSERT_GT(ran.pid, 0);
        EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0);
        std::string status(16384, '\0');
        ssize_t got = pread(out, status.data(), status.size(), 0);
        ASSERT_GT(got, 0);
        status.resize(static_cast<size_t>(got));
        close(out);
        // only what korvat was started with stays ignored; its handlers are gone
        EXPECT_EQ(test_support::status_signals(status, "SigIgn"), std::set<int>{SIGHUP});
        EXPECT_EQ(test_support::status_signals(status, "SigCgt"), std::set<int>{});
        EXPECT_EQ(test_support::status_signals(status, "SigBlk"), std::set<int>{SIGUSR2});
        // and the interpreter's own dispositions are untouched
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, counting_handler);
    }
}

// A handler that runs in another process than the interpreter (as in a
// child before its exec) gives the signal its default action there; in the
// interpreter it goes on.
TEST(Spawn, AHandlerInAChildLetsTheSignalTakeItsDefaultAction) {
    // the interpreter is the process that starts the programs
    ASSERT_GT(run({"/bin/true"}, 0, -1, 1, -1).pid, 0);
    for (int sig : {SIGINT, SIGQUIT}) {
        KorvatSignals korvat;
        g_handled = 0;
        raise(sig);
        EXPECT_EQ(g_handled, 1) << sig;
        pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            const struct rlimit no_core { 0, 0 };
            setrlimit(RLIMIT_CORE, &no_core);
            raise(sig);
            _exit(g_handled == 1 ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
}

// Whether the program started next has descriptor `fd` open (both ways of
// starting it must agree).
bool program_has(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    Ran copied = run({"/usr/bin/test", "-e", path.c_str()}, 0, -1, 1, -1, true);
    Ran ran = run({"/usr/bin/test", "-e", path.c_str()}, 0, -1, 1, -1);
    EXPECT_EQ(copied.status, ran.status);
    EXPECT_GT(ran.pid, 0);
    EXPECT_TRUE(WIFEXITED(ran.status)) << ran.status;
    return WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0;
}

// A descriptor the interpreter inherited reaches every program, before and
// after zu_spawn_start, which leaves it as it is; one of korvat's own (opened
// close-on-exec) reaches none.
TEST(Spawn, InheritedDescriptorsReachTheProgramKorvatsOwnDoNot) {
    int inherited = dup(1);
    int own = fcntl(1, F_DUPFD_CLOEXEC, 3);
    ASSERT_GT(inherited, 2);
    ASSERT_GT(own, 2);
    EXPECT_TRUE(program_has(1));
    EXPECT_TRUE(program_has(inherited));
    EXPECT_FALSE(program_has(own));
    zu_spawn_start(true);
    EXPECT_EQ(fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(program_has(inherited));
    EXPECT_FALSE(program_has(own));
    close(inherited);
    close(own);
}

} // namespace
