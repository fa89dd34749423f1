#ifndef KORVAT_EXECUTION_H
#define KORVAT_EXECUTION_H

#include "data/data.h"

// What running the command list (or one record) comes to.
constexpr int k_exec_next = 0; // every record had its turn: wait for the children, go on
constexpr int k_exec_stop = 1; // exit ran, or a pipe, process or allocation failed: stop
// the line failed while it ran, after its message: the records not reached
// are given up and their descriptors closed; wait for what started, go on
constexpr int k_exec_line_failed = 2;

// Runs the command list of one line in pipeline order, connecting each
// record to the next with a pipe and closing the interpreter's copies of its
// descriptors after its turn. Does not wait. One of the k_exec_ results; on
// a stop for a failure the message is written and exit_code is 1.
int zu_cmds_executor(t_data &data);
// One record's turn: a builtin runs here, any other command is started.
int zu_cmd_executor(t_data &data, t_cmd &cmd);
// Starts the record's program with the environment array `env`. A record
// without a program or a standard descriptor is not started; one whose exec
// fails is reported and keeps start_failure_code 126. true (after
// "korvat: fork: <reason>") when no process could be made.
bool zu_executor(t_cmd &cmd, char **env);
// Runs the builtin whose entry the parser kept in the record (own_cmd, never
// null here) with slot 0 of fd_out as its output; its status, or
// k_builtin_exit after exit.
int zu_own_cmd(t_data &data, t_cmd &cmd);

#endif
