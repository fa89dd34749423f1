#ifndef KORVAT_FUZZ_SUPPORT_H
#define KORVAT_FUZZ_SUPPORT_H

// What the fuzz targets share: keeping the code under test from flooding the
// terminal with its diagnostics, and reporting a broken property.
//
// The code under test writes its messages to descriptor 2. Around each input
// descriptor 2 points at /dev/null (fuzz_quiet_begin / fuzz_quiet_end); the
// real standard error stays open on a private descriptor, where the
// sanitizers report, so that a crash inside the code under test is still
// seen. Between inputs descriptor 2 is the real one again, for libFuzzer's
// own progress lines. fuzz_fail() puts it back before it aborts.

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

struct s_fuzz_fds {
    int real_stderr;
    int null_fd;
};
using t_fuzz_fds = s_fuzz_fds;

inline t_fuzz_fds &fuzz_fds() {
    static t_fuzz_fds fds = {-1, -1};

    if (fds.real_stderr == -1) {
        fds.real_stderr = fcntl(2, F_DUPFD_CLOEXEC, 10);
        fds.null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fds.real_stderr == -1 || fds.null_fd == -1)
            abort();
        if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<long>(fds.real_stderr)));
    }
    return fds;
}

inline void fuzz_quiet_begin() {
    dup2(fuzz_fds().null_fd, 2);
}

inline void fuzz_quiet_end() {
    dup2(fuzz_fds().real_stderr, 2);
}

[[noreturn]] inline void fuzz_fail(const char *what) {
    fuzz_quiet_end();
    if (write(2, "korvat fuzz: broken: ", 21) < 0 || write(2, what, strlen(what)) < 0 ||
        write(2, "\n", 1) < 0)
        abort();
    abort();
}

#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzz_fail(#cond " (" __FILE__ ":" FUZZ_STR(__LINE__) ")");                             \
    } while (0)

#endif
