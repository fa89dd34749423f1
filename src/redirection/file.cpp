// The probes of a redirection target. Each opens the target once, with the
// flags the command needs, and tests that one descriptor with a zero-length
// read or write: a second open could reach another file (the name changed
// in between) or lose what a fifo's other end sent to the first. On success
// the descriptor goes to the caller; on failure it is closed, the message
// goes to descriptor 2 and the exit code becomes 1. The message names the
// step that failed (the open or the test), not the cause reported by the
// system: a readable probe whose open fails always says "No such file or
// directory", a writable or appendable probe always says "Permission denied".
// Output still owed goes out before the open (zu_open), which can wait (a
// fifo) or truncate the file that korvat's own output goes to. At a
// terminal an open that waits gives way to Ctrl-C: the line is then given
// up without a message, and the exit code stays as it was.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "data/owners.h"
#include "input/input.h"
#include "libzux/libzux.h"
#include "redirection/redirection.h"
#include "signals/signals.h"
#include "utils/utils.h"

namespace {

const char g_missing[] = "korvat: %s: No such file or directory\n";
const char g_denied[] = "korvat: %s: Permission denied\n";

// The signals that give up an open at a terminal (the signal table's
// AROUND_OPEN: Ctrl-C's), and for each its disposition in place without
// SA_RESTART. Both made at the first open at a terminal and kept from open
// to open; a disposition is made again when the one in place is found to
// have changed. Nothing of it runs at start-up.
struct s_interrupting {
    t_signal_list sigs;
    struct sigaction during[k_signals_max];
    bool known;
};
constinit s_interrupting g_interrupting{};

// While a target is opened: those signals make the open fail with EINTR (the
// interpreter's handler has noted the interrupt by then). Every other
// signal restarts it, as everywhere else, so Ctrl-\ only shows its usual
// effect. Puts the dispositions back however the open ends.
struct s_open_interrupts {
    struct sigaction kept[k_signals_max];

    s_open_interrupts() {
        s_interrupting &in = g_interrupting;
        if (!in.known)
            in.sigs = zu_signals_list(AROUND_OPEN);
        for (size_t i = 0; i < in.sigs.count; i++) {
            const int sig = in.sigs.sig[i];
            struct sigaction &during = in.during[i];
            if (!in.known) {
                sigaction(sig, nullptr, &during);
                during.sa_flags &= ~SA_RESTART;
            }
            sigaction(sig, &during, &kept[i]);
            if (kept[i].sa_handler != during.sa_handler) {
                during = kept[i];
                during.sa_flags &= ~SA_RESTART;
                sigaction(sig, &during, nullptr);
            }
        }
        in.known = true;
    }
    s_open_interrupts(const s_open_interrupts &) = delete;
    s_open_interrupts &operator=(const s_open_interrupts &) = delete;
    ~s_open_interrupts() {
        for (size_t i = 0; i < g_interrupting.sigs.count; i++)
            sigaction(g_interrupting.sigs.sig[i], &kept[i], nullptr);
    }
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
int open_target(const t_input_state &in, const char *path, int flags, bool &cut) {
    cut = false;
    if (!zu_input_terminal(in)) {
        int fd;
        while ((fd = zu_open(path, flags | O_CLOEXEC, 0644)) == -1 && errno == EINTR)
            ;
        return fd;
    }
    s_open_interrupts during_open;
    cut = true;
    while (!interrupted()) {
        zu_fd opened(zu_open(path, flags | O_CLOEXEC, 0644));
        if (opened.fd == -1 && errno == EINTR)
            continue;
        if (interrupted())
            break;
        cut = false;
        return opened.release();
    }
    return -1;
}

// The message names the target in its visible form (zu_visible).
e_probe probe_failed(t_data &data, const char *message, const char *path) {
    zu_eprintf(message, zu_visible(path).c_str());
    zu_set_exit_code(data, 1);
    return e_probe::not_usable;
}

// Opens `path` with `flags` for writing (mode 0644 when it is created) and
// writes nothing to it.
e_probe probe_write(t_data &data, const char *path, int flags, int &fd) {
    char nothing = 0;
    bool cut;
    zu_fd opened(open_target(*data.input, path, flags, cut));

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
    zu_fd opened(open_target(*data.input, path, O_RDONLY, cut));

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
