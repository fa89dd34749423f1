#ifndef KORVAT_CMD_H
#define KORVAT_CMD_H

#include <optional>
#include <string>
#include <vector>

// The exit codes of a command that did not start.
constexpr int k_status_not_found = 127;  // no such program
constexpr int k_status_cannot_run = 126; // it exists but may not be run, or exec failed

// An entry of the builtin table (execution/builtin_table.h); a record only
// points at it.
struct s_builtin;

// One pipeline piece. Slot 0 of each pair holds what the command uses (its
// redirection, else its pipe end, else the standard descriptor); slot 1 holds
// a pipe end only when a redirection already occupies slot 0; -1 is none.
// Every descriptor above 2 in a slot belongs to the record and is closed
// exactly once (zu_closer, or zu_cmddel when the record is released).
struct s_cmd {
    int fd_in[2];
    int fd_out[2];
    int pid;
    // the program to run; for a builtin a copy of args[0]; none when the
    // piece has no words or its program was not found
    std::optional<std::string> executable;
    std::vector<std::string> args;
    // the builtin table's entry that args[0] names, found once by the parser
    // and run by the dispatch; null for a program and a piece without words
    const s_builtin *own_cmd;
    // for a program that was not started (not found, may not be run, or
    // its start failed): the exit code it leaves at its place in the wait
    // walk, one of the k_status_ codes above; 0 otherwise
    int start_failure_code;
    // the helper that feeds a builtin's captured output into its pipe, or -1
    int writer_pid;
    // one piece of a pipeline of several: its program runs beside the
    // others, so its start need not wait for its exec
    bool beside;
};
using t_cmd = s_cmd;

// A fresh record: not started (pid and writer_pid -1), every slot -1.
t_cmd zu_cmdnew();
// Releases what the record holds: its words, its program path and every
// descriptor above 2 still in a slot; every slot is -1 afterwards, so a
// second call closes nothing.
void zu_cmddel(t_cmd &cmd);

#endif
