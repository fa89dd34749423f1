#include "parse/parse.h"

#include <unordered_map>

#include "env/env.h"
#include "execution/builtin_table.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {

// The programs found so far for the names of the pipeline being parsed, or
// null outside one: a pipeline that names a program many times searches
// PATH for it once. Its pieces are looked up one after the other within the
// same parse, so the answer is the one a fresh search would give. Only what
// was found is kept: a name not found says so for each piece. The next line
// searches afresh.
std::unordered_map<std::string, std::string> *g_found = nullptr;

// g_found for the time of one pipeline's parse, however the parse ends.
struct s_found_for_line {
    std::unordered_map<std::string, std::string> found;

    s_found_for_line() { g_found = &found; }
    s_found_for_line(const s_found_for_line &) = delete;
    s_found_for_line &operator=(const s_found_for_line &) = delete;
    ~s_found_for_line() { g_found = nullptr; }
};

// The program for a command name: the one found before in this pipeline,
// else a lookup.
t_lookup find_program(const t_data &data, const std::string &name) {
    if (g_found) {
        const auto known = g_found->find(name);
        if (known != g_found->end())
            return t_lookup{known->second, START_OK};
    }
    t_lookup found = zu_find_executable(get_value_by_key("PATH", data.env), name);
    if (g_found && found.path)
        g_found->emplace(name, *found.path);
    return found;
}

// The slots of the line's ends that no redirection set: the first command
// reads standard input, the last one writes standard output.
void set_line_ends(t_data &data) {
    if (!data.cmds.empty()) {
        if (data.cmds.front().fd_in[0] == -1)
            data.cmds.front().fd_in[0] = 0;
        if (data.cmds.back().fd_out[0] == -1)
            data.cmds.back().fd_out[0] = 1;
    }
}

// The pieces of a line that has a pipe, each parsed into its record.
int parse_pieces(t_data &data, std::string_view line) {
    std::vector<std::string> pieces = zu_split_quoted(line, '|');
    s_found_for_line found;
    for (std::string &piece : pieces)
        if (zu_cmd_parser(data, piece))
            return 1;
    set_line_ends(data);
    return 0;
}

// A line whose text the parse may change: without a pipe it is its own
// piece, unless it is empty, parsed in place.
int parse_line(t_data &data, std::string &line) {
    if (line.find('|') != std::string::npos)
        return parse_pieces(data, line);
    if (!line.empty() && zu_cmd_parser(data, line))
        return 1;
    set_line_ends(data);
    return 0;
}

} // namespace

// The line's here-document delimiters are noted first: each "<<" that the
// parse meets takes its delimiter from that record.
int zu_cmds_parser(t_data &data, std::string_view line) {
    zu_heredoc_line_start(line);
    if (line.find('|') == std::string_view::npos) {
        std::string piece(line);
        return parse_line(data, piece);
    }
    return parse_pieces(data, line);
}

int zu_cmds_parser(t_data &data, std::string &line) {
    zu_heredoc_line_start(line);
    return parse_line(data, line);
}

int zu_cmd_parser(t_data &data, std::string &cmd_str) {
    data.cmds.push_back(zu_cmdnew());
    t_cmd &cmd = data.cmds.back();
    if (zu_redirection(data, cmd, cmd_str) || zu_args_parse(cmd_str, cmd)) {
        zu_cmddel(cmd);
        data.cmds.pop_back();
        return 1;
    }
    zu_executable_parse(data, cmd);
    return 0;
}

int zu_args_parse(std::string &cmd_str, t_cmd &cmd) {
    cmd.args = zu_split_quoted(cmd_str, ' ');
    // a piece without quote characters has none in its words either
    if (!zu_holds_quote(cmd_str))
        return 0;
    for (std::string &word : cmd.args)
        zu_quote_remover(word);
    return 0;
}

bool zu_executable_parse(t_data &data, t_cmd &cmd) {
    if (cmd.args.empty()) {
        zu_closer(cmd.fd_in);
        zu_closer(cmd.fd_out);
        return false;
    }
    const std::string &name = cmd.args[0];
    if (const t_builtin *builtin = zu_find_builtin(name)) {
        cmd.own_cmd = builtin;
        cmd.executable = name;
        return true;
    }
    t_lookup found = find_program(data, name);
    cmd.executable = std::move(found.path);
    cmd.start_failure_code = zu_start_failure_code(found.why);
    return false;
}
