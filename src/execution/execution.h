#ifndef KORVAT_EXECUTION_H
#define KORVAT_EXECUTION_H

#include "data/data.h"

int zu_cmds_executor(t_data &data);
int zu_cmd_executor(t_data &data, t_cmd &cmd);
bool zu_executor(t_cmd &cmd, char **env);
int zu_own_cmd(t_data &data, t_cmd &cmd);

#endif
