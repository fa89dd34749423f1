#include <cstdlib>
#include <unistd.h>

#include "libzux/libzux.h"

// One chunk of fd: a new zero-filled 43-byte buffer holding the bytes of one
// read of at most 42, so that the chunk is always a zero-terminated string.
// Null when that read gives 0 bytes or fails, or on allocation failure.
char *zu_getstash(int fd) {
    char *chunk = (char *)zu_calloc(43, 1);
    if (!chunk)
        return nullptr;
    const ssize_t got = read(fd, chunk, 42);
    if (got <= 0) {
        free(chunk);
        return nullptr;
    }
    return chunk;
}
