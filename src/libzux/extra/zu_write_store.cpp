#include <cerrno>
#include <unistd.h>

#include "libzux/libzux.h"

// Writes all len bytes of buf to fd, going on after a short write and after
// a signal interrupted the call. 0 when every byte went out, -1 (with errno
// from the failing write) otherwise. Pays nothing that is owed and keeps no
// state: safe in a handler.
int zu_write_store(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);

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
