#ifndef KORVAT_OWNERS_H
#define KORVAT_OWNERS_H

// Owners for what libzux and the system hand out, so that code above the
// library has no release paths of its own to get wrong: a malloc'd string is
// held by a zu_str (libzux.h), a descriptor by a zu_fd.

#include <unistd.h>

#include "libzux/libzux.h"

// A descriptor that one function opens and closes itself: closed when the
// owner goes out of scope, unless release() handed it on. Descriptors kept in
// a command record's slots stay plain ints and are never held by this.
struct zu_fd {
    int fd = -1;

    zu_fd() = default;
    explicit zu_fd(int d) : fd(d) {}
    zu_fd(const zu_fd &) = delete;
    zu_fd &operator=(const zu_fd &) = delete;
    ~zu_fd() {
        if (fd >= 0)
            close(fd);
    }
    int release() {
        int d = fd;
        fd = -1;
        return d;
    }
};

#endif
