/*
 * Reads the current status flags first, so that F_SETFL drops only O_NONBLOCK.
 */
#include <fcntl.h>

#include "libzux/libzux.h"

bool zu_clear_nonblock(int fd) {
    int flags = fcntl(fd, F_GETFL);

    if (flags == -1 || !(flags & O_NONBLOCK))
        return false;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}
