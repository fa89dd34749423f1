#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

#include "libzux/libzux.h"

namespace {

// Bytes handed to zu_write_owe and not written yet. The memory is the
// caller's; len 0 means nothing is owed.
struct s_owed {
    int fd;
    const char *buf;
    size_t len;
};
using t_owed = s_owed;

t_owed g_owed{-1, nullptr, 0};

int write_plain(int fd, const char *p, size_t len) {
    while (len > 0) {
        const ssize_t done = write(fd, p, len);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += done;
        len -= static_cast<size_t>(done);
    }
    return 0;
}

// The owed bytes and then buf, to the same descriptor, with one write when
// the descriptor takes them all at once.
int write_after_owed(const t_owed &owed, const char *buf, size_t len) {
    iovec parts[2] = {{const_cast<char *>(owed.buf), owed.len}, {const_cast<char *>(buf), len}};
    iovec *part = parts;
    int count = 2;

    while (count > 0) {
        ssize_t done = writev(owed.fd, part, count);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        while (count > 0 && static_cast<size_t>(done) >= part->iov_len) {
            done -= static_cast<ssize_t>(part->iov_len);
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char *>(part->iov_base) + done;
            part->iov_len -= static_cast<size_t>(done);
        }
    }
    return 0;
}

// Takes what is owed, so that nothing is written twice whatever happens next.
t_owed take_owed() {
    const t_owed owed = g_owed;

    g_owed.len = 0;
    return owed;
}

} // namespace

// Writes all len bytes of buf to fd, going on after a short write and after
// a signal interrupted the call. 0 when every byte went out, -1 (with errno
// from the failing write) otherwise. Whatever is owed goes out first: in the
// same write when it is owed to fd and buf is not empty, else by itself (its
// failure is not buf's). With nothing owed it keeps no state, and is safe in a handler.
int zu_write_all(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);

    if (g_owed.len > 0) {
        const t_owed owed = take_owed();
        if (owed.fd == fd && len > 0)
            return write_after_owed(owed, p, len);
        write_plain(owed.fd, owed.buf, owed.len);
    }
    return write_plain(fd, p, len);
}

void zu_write_owe(int fd, const void *buf, size_t len) {
    if (g_owed.len > 0)
        zu_write_owed();
    g_owed = t_owed{fd, static_cast<const char *>(buf), len};
}

int zu_write_owed() {
    if (g_owed.len == 0)
        return 0;
    const t_owed owed = take_owed();
    return write_plain(owed.fd, owed.buf, owed.len);
}
