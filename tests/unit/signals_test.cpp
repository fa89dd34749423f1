// The signal table at work: korvat's own dispositions in each mode, what a
// program it starts gets, and the signals the key reader holds against
// those readline catches. Each case runs in a process of its own, started
// with what korvat may inherit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <readline/readline.h>

#include "execution/spawn.h"
#include "signals/signals.h"
#include "test_support.h"

namespace {

using Sigs = std::set<int>;

// Does nothing when called. Being installed is enough for the kernel to list the signal as caught,
// and no case here raises one.
void noted(int) {}

// Asks the kernel rather than the code under test which signals are ignored, caught and blocked. A
// procfs file has no size to ask for up front, so a fixed buffer is filled and then cut to the
// bytes read. If the file can't be opened the text is empty.
std::string own_status() {
    std::string text(16384, '\0');
    FILE *f = std::fopen("/proc/self/status", "r");
    size_t n = f ? std::fread(text.data(), 1, text.size(), f) : 0;
    if (f)
        std::fclose(f);
    text.resize(n);
    return text;
}

// Runs `work` in a child process and gives back the text it wrote into the
// scratch file it was handed.
template <class Work>
std::string in_child(Work work) {
    // The descriptor survives the fork, so both processes see one file in memory. Unlike a pipe,
    // it can't block the child while the parent is still waiting for it.
    const int out = memfd_create("signals", MFD_CLOEXEC);
    EXPECT_GE(out, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string text = work(out);
        // _exit keeps the child from running the test program's exit handlers or flushing stdio
        // buffers copied by the fork. A short write becomes status 1, which the parent reports.
        _exit(pwrite(out, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) ? 0
                                                                                            : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string text(16384, '\0');
    const ssize_t n = pread(out, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close(out);
    return text;
}

// A set iterates in ascending order, so equal sets always give equal text: "korvat catches" with
// SIGINT and SIGQUIT becomes "korvat catches 2 3".
std::string line_of(const char *name, const Sigs &sigs) {
    std::string line = name;
    for (int sig : sigs)
        line += " " + std::to_string(sig);
    return line + "\n";
}

TEST(Signals, EachModeAndTheProgramsItStarts) {
    struct Case {
        bool prompt;
        Sigs started_ignoring;
        Sigs korvat_ignores;
        Sigs korvat_catches;
        Sigs program_ignores;
    };
    // started with the hang-up, the window-size and the child signals
    // ignored, the stop signal too or not, and SIGUSR2 and the child signal
    // blocked; the child signal is at its default and unblocked for korvat
    // and its programs. The prompt mode ignores the stop signals however it
    // was started; a script keeps what it was started with.
    const Sigs some = {SIGHUP, SIGWINCH, SIGCHLD};
    const Sigs with_stop = {SIGHUP, SIGTSTP, SIGWINCH, SIGCHLD};
    const Case cases[] = {
        {true,
         with_stop,
         {SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU},
         {SIGINT, SIGQUIT},
         {SIGHUP}},
        {true,
         some,
         {SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU},
         {SIGINT, SIGQUIT},
         {SIGHUP}},
        {false, with_stop, {SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH, SIGTSTP}, {}, {SIGHUP, SIGTSTP}},
        {false, some, {SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH}, {}, {SIGHUP}},
    };
    for (const Case &c : cases) {
        const std::string got = in_child([&c](int) {
            for (int sig : c.started_ignoring)
                signal(sig, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR2);
            sigaddset(&blocked, SIGCHLD);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
            // (a sanitizer's own handlers are no concern here)
            const Sigs caught_before = test_support::status_signals(own_status(), "SigCgt");
            const t_signal_handler handlers[] = {{SIGINT, noted}, {SIGQUIT, noted}};
            zu_signals_start(c.prompt, handlers);
            zu_spawn_start(c.prompt);
            const std::string own = own_status();
            // what readline's handling of a signal may leave blocked goes
            // before the next program
            sigset_t later;
            sigemptyset(&later);
            sigaddset(&later, SIGTTOU);
            sigaddset(&later, SIGINT);
            sigprocmask(SIG_BLOCK, &later, nullptr);
            zu_signals_mask_back();
            const int program_out = memfd_create("program", MFD_CLOEXEC);
            const char *argv[] = {"/bin/cat", "/proc/self/status", nullptr};
            char *envp[] = {nullptr};
            t_spawn spawn{
                argv[0], const_cast<char *const *>(argv), envp, {0, -1}, {program_out, -1}, 126,
                false};
            int err = 0;
            pid_t pid = 0;
            int status = 0;
            if (zu_spawn(spawn, pid, err) == e_spawn::started)
                waitpid(pid, &status, 0);
            std::string program(16384, '\0');
            const ssize_t n = pread(program_out, program.data(), program.size(), 0);
            program.resize(n > 0 ? static_cast<size_t>(n) : 0);
            Sigs caught;
            for (int sig : test_support::status_signals(own, "SigCgt"))
                if (!caught_before.count(sig))
                    caught.insert(sig);
            return line_of("korvat ignores", test_support::status_signals(own, "SigIgn")) +
                   line_of("korvat catches", caught) +
                   line_of("korvat blocks", test_support::status_signals(own, "SigBlk")) +
                   line_of("program ignores", test_support::status_signals(program, "SigIgn")) +
                   line_of("program catches", test_support::status_signals(program, "SigCgt")) +
                   line_of("program blocks", test_support::status_signals(program, "SigBlk"));
        });
        const std::string expected =
            line_of("korvat ignores", c.korvat_ignores) +
            line_of("korvat catches", c.korvat_catches) + line_of("korvat blocks", {SIGUSR2}) +
            line_of("program ignores", c.program_ignores) + line_of("program catches", {}) +
            line_of("program blocks", {SIGUSR2});
        EXPECT_EQ(got, expected) << (c.prompt ? "the prompt mode" : "a script")
                                 << (c.started_ignoring.count(SIGTSTP) ? ", stop signal ignored"
                                                                       : ", stop signal default");
    }
}

// The key reader holds blocked exactly the signals whose handlers readline
// installs while it reads.
TEST(Signals, TheKeyReaderHoldsWhatReadlineCatches) {
    // The child keeps readline's handlers out of the test process.
    const std::string got = in_child([](int) {
        const Sigs before = test_support::status_signals(own_status(), "SigCgt");
        // rl_set_signals consults both flags, so they are set before it. Calling it directly
        // installs the handlers without reading a line.
        rl_catch_signals = 1;
        rl_catch_sigwinch = 1;
        rl_set_signals();
        const Sigs after = test_support::status_signals(own_status(), "SigCgt");
        Sigs caught;
        for (int sig : after)
            if (!before.count(sig))
                caught.insert(sig);
        return line_of("", caught);
    });
    const sigset_t held = zu_signals_set(AROUND_KEY_WAIT);
    Sigs expected;
    // Signals 1 to 31 are the standard ones; real-time signals are left out of the expected set.
    for (int sig = 1; sig < 32; ++sig)
        if (sigismember(&held, sig))
            expected.insert(sig);
    EXPECT_EQ(got, line_of("", expected));
}

} // namespace
