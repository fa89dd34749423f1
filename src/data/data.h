#ifndef KORVAT_DATA_H
#define KORVAT_DATA_H

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "data/owners.h"
#include "env/env.h"

// What a session does besides running its lines, chosen once at start-up
// from how korvat was started: the prompt mode writes "exit" when exit runs
// and continues a program that Ctrl-Z stopped (there is no job control); a
// script (-c STRING, FILE) does neither, so that Ctrl-Z stops it with its
// programs, as it would stop any program.
struct s_settings {
    bool quiet_exit;
    bool continue_stopped;
};
using t_settings = s_settings;

// The interpreter's state record: one, a local of main, for the whole run.
struct s_data {
    t_envlist env;
    std::vector<t_cmd> cmds;
    // The last exit code: what $? gives (through exit_code_str) and the
    // process ends with. Its writers, in the order of a line's stages:
    // 0 at start-up (main); 2 when the syntax checker rejects the line
    // (syntax); 1 when a redirection target cannot be opened or used
    // (redirection/file); a builtin's status as soon as it has run, and
    // exit's code before the interpreter stops (execution); then the
    // driver's wait walk over the records in list order (main): a started
    // child's exit status, or 128 plus the number of the signal that ended
    // it, and for a program that did not start its start_failure_code at its
    // place (127 not found, 126 may not be run or could not be started; the
    // parser sets it from the lookup's reason, the executor when a start
    // fails). A failed wait changes nothing. Last, 1 when the line failed
    // while it ran, or when a pipe, process or allocation failed and the
    // interpreter stops (execution, main).
    int exit_code;
    zu_str exit_code_str;
    t_settings settings;
};
using t_data = s_data;

int zu_gen_exit_code(t_data &data);

#endif
