#include "parse/parse.h"

#include "env/env.h"
#include "execution/builtin_table.h"
#include "format/format.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

// The program for a command name: the one found before in this pipeline,
// else a lookup.
t_lookup find_program(const t_data &data, const std::string &name, t_found_programs &found) {
    const auto known = found.find(name);
    if (known != found.end())
        return t_lookup{known->second, START_OK};
    t_lookup lookup = zu_find_executable(get_value_by_key("PATH", data.env), name);
    if (lookup.path)
        found.emplace(name, *lookup.path);
    return lookup;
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

// The syntax check of the line as typed, in one walk of its tokens that
// counts them for the plan too.
int check_line(t_data &data, std::string_view text, t_plan_sizes &sizes) {
    t_lexer lx = zu_lexer(text, LEX_RAW);
    t_syntax_scan scan{};
    t_token tok;

    while (zu_lex_next(lx, tok)) {
        zu_syntax_see(scan, text, tok);
        zu_plan_count(sizes, text, tok);
    }
    zu_plan_counted(sizes);
    return zu_syntax_report(data, scan, zu_lex_end_state(lx));
}

} // namespace

// A line without $ is its own expansion: its prepared line is its tokens
// set apart, and its plan is made from its own tokens, with no prepared copy
// of it. Only a line with $ is prepared into a new text, which is planned.
int zu_line_plan(t_data &data, std::string &text, t_line &line) {
    t_plan_sizes sizes{};

    if (text.find(k_operator_text[OP_HEREDOC]) == std::string::npos)
        line.raw_stops.emplace();
    else
        line.raw_stops = zu_raw_stops(text);
    if (check_line(data, text, sizes))
        return 1;
    if (text.find('$') == std::string::npos) {
        line.plan = zu_plan_tokens(text, LEX_RAW, sizes);
    } else {
        std::optional<std::string> prepared = zu_formater(data, text);
        if (!prepared)
            return 1;
        std::string().swap(text);
        line.plan = zu_plan(*prepared);
    }
    std::string().swap(text);
    return 0;
}

e_carried zu_cmds_parser(t_data &data, t_plan &plan) {
    t_found_programs found;

    for (t_piece &piece : plan.pieces) {
        const e_carried carried = zu_cmd_parser(data, piece, found);
        if (carried != e_carried::ready)
            return carried;
    }
    set_line_ends(data);
    return e_carried::ready;
}

e_carried zu_cmds_parser(t_data &data, std::string_view prepared) {
    t_plan plan = zu_plan(prepared);

    return zu_cmds_parser(data, plan);
}

e_carried zu_cmd_parser(t_data &data, t_piece &piece, t_found_programs &found) {
    data.cmds.push_back(zu_cmdnew());
    t_cmd &cmd = data.cmds.back();
    const e_redirected redirected = zu_redirection(data, cmd, piece.redirections);
    if (redirected != e_redirected::applied) {
        zu_cmddel(cmd);
        data.cmds.pop_back();
        return redirected == e_redirected::body_not_stored ? e_carried::body_not_stored
                                                           : e_carried::failed;
    }
    cmd.args = std::move(piece.words);
    zu_executable_parse(data, cmd, found);
    return e_carried::ready;
}

bool zu_executable_parse(t_data &data, t_cmd &cmd, t_found_programs &found) {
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
    t_lookup lookup = find_program(data, name, found);
    cmd.executable = std::move(lookup.path);
    cmd.start_failure_code = zu_start_failure_code(lookup.why);
    return false;
}

// The entries before a given-up body were read, and the ones after it are
// never read.
void zu_heredoc_drain(t_input_state &in, t_line &line) {
    if (line.plan) {
        for (t_piece &piece : line.plan->pieces)
            for (t_redirection &r : piece.redirections) {
                if (r.op != OP_HEREDOC || r.body == e_body::read)
                    continue;
                if (r.body == e_body::given_up)
                    return;
                r.body = e_body::read;
                if (zu_heredoc_skip(in, &r.target))
                    return;
            }
        return;
    }
    if (!line.raw_stops) {
        zu_heredoc_skip(in, nullptr);
        return;
    }
    for (const std::string &stop : *line.raw_stops)
        if (zu_heredoc_skip(in, &stop))
            return;
}
