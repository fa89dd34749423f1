// The probes of a redirection target. Each opens the target once, with the
// flags the command needs, and tests that one descriptor with a zero-length
// read or write: a second open could reach another file (the name changed
// in between) or lose what a fifo's other end sent to the first. On success
// the descriptor goes to the caller; on failure it is closed, the message
// goes to descriptor 2 and the exit code becomes 1. The message names the
// step that failed (the open or the test), not the cause reported by the
// system: a readable probe whose open fails always says "No such file or
// directory", a writable or appendable probe always says "Permission denied".
// Output still owed goes out before the open, which can wait (a fifo) or
// truncate the file that korvat's own output goes to. At a terminal an open
// that waits gives way to Ctrl-C: the line is then given up without a
// message, and the exit code stays as it was.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "data/owners.h"
#include "input/input.h"
#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

const char g_missing[] = "korvat: %s: No such file or directory\n";
const char g_denied[] = "korvat: %s: Permission denied\n";

// SIGINT's disposition during an open: the one in place, without
// SA_RESTART. Kept from open to open; made again when the one in place is
// found to have changed.
struct sigaction g_sigint_interrupts;
bool g_sigint_known = false;

// While a target is opened: a SIGINT makes the open fail with EINTR (the
// interpreter's handler has noted the interrupt by then). Every other
// signal restarts it, as everywhere else, so Ctrl-\ only shows its usual
// effect. Puts SIGINT's disposition back however the open ends.
struct s_sigint_interrupts {
    struct sigaction kept;

    s_sigint_interrupts() {
        if (!g_sigint_known) {
            sigaction(SIGINT, nullptr, &g_sigint_interrupts);
            g_sigint_interrupts.sa_flags &= ~SA_RESTART;
            g_sigint_known = true;
        }
        sigaction(SIGINT, &g_sigint_interrupts, &kept);
        if (kept.sa_handler != g_sigint_interrupts.sa_handler) {
            g_sigint_interrupts = kept;
            g_sigint_interrupts.sa_flags &= ~SA_RESTART;
            sigaction(SIGINT, &g_sigint_interrupts, nullptr);
        }
    }
    s_sigint_interrupts(const s_sigint_interrupts &) = delete;
    s_sigint_interrupts &operator=(const s_sigint_interrupts &) = delete;
    ~s_sigint_interrupts() { sigaction(SIGINT, &kept, nullptr); }
};

bool interrupted() {
    return zu_keys().interrupt.load() != 0;
}

// Opens a target (close-on-exec, mode 0644 when it is created). At a
// terminal: -1 with `cut` set when a Ctrl-C came during the line's work up
// to and during the open, which then goes no further; a descriptor it gave
// after the Ctrl-C is closed. -1 with `cut` clear when the open failed.
// Input that is not a terminal runs its lines as sent: a SIGINT there
// changes nothing, and the open goes on.
int open_target(const char *path, int flags, bool &cut) {
    zu_write_owed();
    cut = false;
    if (!zu_input_terminal()) {
        int fd;
        while ((fd = open(path, flags | O_CLOEXEC, 0644)) == -1 && errno == EINTR)
            ;
        return fd;
    }
    s_sigint_interrupts during_open;
    cut = true;
    while (!interrupted()) {
        zu_fd opened(open(path, flags | O_CLOEXEC, 0644));
        if (opened.fd == -1 && errno == EINTR)
            continue;
        if (interrupted())
            break;
        cut = false;
        return opened.release();
    }
    return -1;
}

e_probe probe_failed(t_data &data, const char *message, const char *path) {
    zu_eprintf(message, path);
    zu_set_exit_code(data, 1);
    return e_probe::not_usable;
}

// Opens `path` with `flags` for writing (mode 0644 when it is created) and
// writes nothing to it.
e_probe probe_write(t_data &data, const char *path, int flags, int &fd) {
    char nothing = 0;
    bool cut;
    zu_fd opened(open_target(path, flags, cut));

    if (cut)
        return e_probe::not_usable;
    if (opened.fd < 0)
        return probe_failed(data, g_denied, path);
    if (write(opened.fd, &nothing, 0) < 0)
        return probe_failed(data, g_denied, path);
    fd = opened.release();
    return e_probe::usable;
}

} // namespace

e_probe zu_file_is_readable(t_data &data, const char *path, int &fd) {
    char nothing;
    bool cut;
    zu_fd opened(open_target(path, O_RDONLY, cut));

    if (cut)
        return e_probe::not_usable;
    if (opened.fd < 0)
        return probe_failed(data, g_missing, path);
    if (read(opened.fd, &nothing, 0) < 0)
        return probe_failed(data, g_denied, path);
    fd = opened.release();
    return e_probe::usable;
}

e_probe zu_file_is_writable(t_data &data, const char *path, int &fd) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_TRUNC, fd);
}

e_probe zu_file_is_appendable(t_data &data, const char *path, int &fd) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_APPEND, fd);
}
