#include <cerrno>
#include <sys/uio.h>

#include "libzux/libzux.h"

// Writes every byte of the `count` parts in order, going on after a short
// write and after a signal interrupted the call; the parts are advanced as
// they go out. 0 when every byte went out, -1 (with errno from the failing
// write) otherwise. Pays nothing that is owed, allocates nothing and is not
// instrumented: safe in a child that runs on a stack of its own in its
// parent's memory before its exec.
__attribute__((no_sanitize_address)) int zu_writev_all(int fd, iovec *part, int count) {
    while (count > 0) {
        ssize_t done = writev(fd, part, count);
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
