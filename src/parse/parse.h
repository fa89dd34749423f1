#ifndef KORVAT_PARSE_H
#define KORVAT_PARSE_H

#include <string>
#include <string_view>

#include "data/data.h"

int zu_cmds_parser(t_data &data, std::string_view line);
int zu_cmd_parser(t_data &data, std::string &cmd_str);
int zu_args_parse(std::string &cmd_str, t_cmd &cmd);
bool zu_executable_parse(t_data &data, t_cmd &cmd);

#endif
