// The probes that test a redirection target before it is opened for the
// command. Each opens the file itself, makes a zero-length read or write on
// it and closes what it opened, whatever the outcome. On failure it writes
// its message to descriptor 2 and sets the exit code to 1. The message names
// the step that failed (the open or the test), not the cause reported by the
// system: a readable probe whose open fails always says "No such file or
// directory", a writable or appendable probe always says "Permission denied".

#include <fcntl.h>
#include <unistd.h>

#include "libzux/libzux.h"
#include "redirection/redirection.h"

namespace {

int probe_failed(t_data &data, const char *message, const char *path) {
    zu_eprintf(message, path);
    data.exit_code = 1;
    return 0;
}

// Opens `path` with `flags` for writing and writes nothing to it.
int probe_write(t_data &data, const char *path, int flags) {
    static const char denied[] = "korvat: %s: Permission denied\n";
    char nothing = 0;
    int fd;
    ssize_t written;

    fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return probe_failed(data, denied, path);
    written = write(fd, &nothing, 0);
    close(fd);
    if (written < 0)
        return probe_failed(data, denied, path);
    return 1;
}

} // namespace

// 1 when `path` can be opened and read (a directory opens but cannot be read).
int zu_file_is_readable(t_data &data, const char *path) {
    char nothing;
    int fd;
    ssize_t got;

    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return probe_failed(data, "korvat: %s: No such file or directory\n", path);
    got = read(fd, &nothing, 0);
    close(fd);
    if (got < 0)
        return probe_failed(data, "korvat: %s: Permission denied\n", path);
    return 1;
}

// 1 when `path` can be created or emptied and written; the probe itself
// already creates and truncates the file.
int zu_file_is_writable(t_data &data, const char *path) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_TRUNC);
}

// 1 when `path` can be created or opened for appending and written; the probe
// itself already creates the file.
int zu_file_is_appendable(t_data &data, const char *path) {
    return probe_write(data, path, O_WRONLY | O_CREAT | O_APPEND);
}
