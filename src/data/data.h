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
// programs, as it would stop any program. A script passes over a blank line,
// leaving $? as it was, and before it stops (exit, a failed start) waits
// for the programs it started, so that its caller goes on after them. A
// text (-c STRING) whose last command is one program becomes that program
// (last_in_place), unless korvat is process 1, which reaps the orphans.
struct s_settings {
    bool quiet_exit;
    bool continue_stopped;
    bool blank_keeps_status;
    bool wait_before_stop;
    bool last_in_place;
};
using t_settings = s_settings;

struct s_input_state;

// The interpreter's state record: one, a local of main, for the whole run.
struct s_data {
    t_envlist env;
    std::vector<t_cmd> cmds;
    // The last exit code: what $? gives (through exit_code_str) and the
    // process ends with. Written only through zu_set_exit_code, whose
    // comment lists every writer.
    int exit_code;
    zu_str exit_code_str;
    t_settings settings;
    // The interpreter's input (input/input.h), main's local beside this
    // record, borrowed for the stages that read it or ask about it: the
    // here-document bodies, the opens of redirection targets, the driver.
    s_input_state *input = nullptr;
};
using t_data = s_data;

// The one way exit_code is written. The driver and the executor call it,
// and the two stages whose contracts set an exit code (the syntax checker,
// a redirection target's probe); the others return their outcome to the
// driver. src/data/data.cpp lists every call, in the order of a line's
// stages.
void zu_set_exit_code(t_data &data, int code);
// Remakes exit_code_str from exit_code: 0, or 1 after "korvat: malloc
// failed" on standard output (no line feed), the text then null.
int zu_gen_exit_code(t_data &data);

#endif
