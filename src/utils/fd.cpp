#include "utils/utils.h"

#include <unistd.h>

// Puts a pipe end into a slot pair: slot 0 when it is free, else slot 1.
void zu_add_fd(int *fds, int fd) {
    if (fds[0] == -1)
        fds[0] = fd;
    else
        fds[1] = fd;
}

// Closes the descriptors above 2 of a slot pair and marks them free; the
// standard descriptors are never closed through a slot.
void zu_closer(int *fds) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}
