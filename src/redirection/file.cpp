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
// truncate the file that korvat's own output goes to.

#include <fcntl.h>
#include <unistd.h>

#include "data/owners.h"
#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

const char g_missing[] = "korvat: %s: No such file or directory\n";
const char g_denied[] = "korvat: %s: Permission denied\n";

int probe_failed(t_data &data, const char *message, const char *path) {
    zu_eprintf(message, path);
    data.exit_code = 1;
    return 0;
}

// Opens `path` with `flags` for writing (mode 0644 when it is created) and
// writes nothing to it.
int probe_write(t_data &data, const char *path, int flags, int &fd) {
    char nothing = 0;
    zu_write_owed();
    zu_fd opened(open(path, flags | O_CLOEXEC, 0644));

    if (opened.fd < 0)
        return probe_failed(data, g_denied, path);
    if (write(opened.fd, &nothing, 0) < 0)
        return probe_failed(data, g_denied, path);
    fd = opened.release();
    return 1;
}

} // namespace

int zu_file_is_readable(t_data &data, const char *path, int &fd) {
    char nothing;
    zu_write_owed();
    zu_fd opened(open(path, O_RDONLY | O_CLOEXEC));

    if (opened.fd < 0)
        return probe_failed(data, g_missing, path);
    if (read(opened.fd, &nothing, 0) < 0)
        return probe_failed(data, g_denied, path);
    fd = opened.release();
    return 1;
}

int zu_file_is_writable(t_data &data, const char *path, int &fd) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_TRUNC, fd);
}

int zu_file_is_appendable(t_data &data, const char *path, int &fd) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_APPEND, fd);
}
