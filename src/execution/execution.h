#ifndef KORVAT_EXECUTION_H
#define KORVAT_EXECUTION_H

#include "data/data.h"
#include "execution/builtin_table.h"

// What running the command list (or one record) comes to. The last three
// stop the interpreter, each for its own reason.
enum class e_exec {
    next, // every record had its turn: wait for the children, go on
    // the line failed while it ran, after its message: the records not
    // reached are given up and their descriptors closed; wait for what
    // started, go on
    line_failed,
    exit_ran, // exit ran: its code is the exit code
    // a pipe, a process or an allocation failed, after its message (exit
    // code 1), or the program korvat was to become could not start (126)
    run_failed,
    // the exit-code text could not be made after a turn, after its message
    // (exit code 1)
    no_status_text,
};

// Runs the command list of one line in pipeline order, connecting each
// record to the next with a pipe and closing the interpreter's copies of its
// descriptors after its turn. Does not wait.
e_exec zu_cmds_executor(t_data &data);
// One record's turn: a builtin runs here and its turn's status becomes the
// exit code; any other command is started.
e_exec zu_cmd_executor(t_data &data, t_cmd &cmd);
// Whether the record's turn starts a program: it is no builtin, its program
// was found, and it has an input and an output (slot 0 of each is not -1;
// a piece that a pipe joins gets that end only at its turn).
bool zu_cmd_starts_program(const t_cmd &cmd);
// Starts the record's program with the environment array `env`. A record
// that starts none (zu_cmd_starts_program) is not started; one whose exec
// fails is reported and keeps start_failure_code 126. 0; 1 (after
// "korvat: fork: <reason>") when no process could be made.
int zu_executor(t_cmd &cmd, char **env);
// The record's program (one that zu_executor would start) run in
// korvat's own process, for the last command of a text with nothing left
// to do after it: korvat becomes the program (zu_spawn_in_place). Returns
// only when it could not, after the message: run_failed, with the exit code
// of a program that could not start (126).
e_exec zu_cmd_in_place(t_data &data, t_cmd &cmd);
// Runs the builtin whose entry the parser kept in the record (own_cmd, never
// null here) with slot 0 of fd_out as its output: its status, or, after
// exit, the code to end with (e_builtin_end::exit).
t_builtin_run zu_own_cmd(t_data &data, t_cmd &cmd);

#endif
