#ifndef KORVAT_DATA_H
#define KORVAT_DATA_H

#include <cstdlib>
#include <memory>
#include <vector>

#include "cmd/cmd.h"
#include "data/owners.h"
#include "env/env.h"

// The interpreter's state record: one, a local of main, for the whole run.
struct s_data {
    t_envlist env;
    std::vector<t_cmd> cmds;
    int exit_code;
    zu_str exit_code_str;
};
using t_data = s_data;

int zu_gen_exit_code(t_data &data);

#endif
