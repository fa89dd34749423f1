/*
 * Fills and closes pairs of descriptor slots, in which -1 marks a free slot.
 */
#include "utils/utils.h"

#include <unistd.h>

void zu_add_fd(int *fds, int fd) {
    if (fds[0] == -1)
        fds[0] = fd;
    else
        fds[1] = fd;
}

void zu_closer(int *fds) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}
