/*
 * Creates and releases the record of one pipeline piece.
 */
#include "cmd/cmd.h"

#include <unistd.h>

t_cmd zu_cmdnew() {
    t_cmd cmd{};
    // Zero is a real descriptor, so empty slots need -1 explicitly.
    cmd.fd_in[0] = -1;
    cmd.fd_in[1] = -1;
    cmd.fd_out[0] = -1;
    cmd.fd_out[1] = -1;
    cmd.pid = -1;
    cmd.own_cmd = nullptr;
    cmd.start_failure_code = 0;
    cmd.writer_pid = -1;
    cmd.beside = false;
    return cmd;
}

void zu_cmddel(t_cmd &cmd) {
    cmd.args.clear();
    cmd.executable.reset();
    int *slots[4] = {&cmd.fd_in[0], &cmd.fd_out[0], &cmd.fd_in[1], &cmd.fd_out[1]};
    for (int *slot : slots) {
        // Standard descriptors stay open, and -1 fails this test too.
        if (*slot > 2)
            close(*slot);
        *slot = -1;
    }
}
