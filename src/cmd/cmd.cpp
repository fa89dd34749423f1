#include "cmd/cmd.h"

#include <unistd.h>

// A fresh record: not started, no descriptor in any slot.
t_cmd zu_cmdnew() {
    t_cmd cmd{};
    cmd.fd_in[0] = -1;
    cmd.fd_in[1] = -1;
    cmd.fd_out[0] = -1;
    cmd.fd_out[1] = -1;
    cmd.pid = -1;
    cmd.own_cmd = false;
    cmd.start_failure_code = 0;
    cmd.writer_pid = -1;
    return cmd;
}

// Releases what the record holds: its words, its program path, and every
// descriptor above 2 still in a slot (slot 0 of each pair, then slot 1).
void zu_cmddel(t_cmd &cmd) {
    cmd.args.clear();
    cmd.executable.reset();
    int *slots[4] = {&cmd.fd_in[0], &cmd.fd_out[0], &cmd.fd_in[1], &cmd.fd_out[1]};
    for (int *slot : slots) {
        if (*slot > 2)
            close(*slot);
        *slot = -1;
    }
}
