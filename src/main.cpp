// korvat: the entry point, the read loop, the per-line driver and the two
// keyboard-signal handlers.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "complete/complete.h"
#include "data/data.h"
#include "editing/readline_api.h"
#include "execution/execution.h"
#include "execution/spawn.h"
#include "format/format.h"
#include "input/input.h"
#include "input/terminal.h"
#include "invocation/invocation.h"
#include "libzux/libzux.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "signals/signals.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

// Ctrl-C: gives up a here-document being read at a terminal, or else notes
// the interrupt for the next safe point. Only async-signal-safe work; never
// touches the state record (nor anything else when it runs in a child that
// has not started its program).
void zu_ctrlc(int num) {
    if (zu_spawn_signal_in_child(num))
        return;
    if (!zu_heredoc_cancel())
        zu_keys().interrupt.store(1);
}

// Ctrl-\: noted for the next safe point; never ends the interpreter.
void zu_quit(int num) {
    if (zu_spawn_signal_in_child(num))
        return;
    zu_keys().quit.store(1);
}

// The visible effect of the keyboard signals noted since the last safe point.
// Ctrl-C gives up the line being typed (and the lines pasted ahead of it)
// and shows the prompt afresh on a new line; through readline, whatever
// readline was doing for that line ends with it. Ctrl-\ empties the line,
// draws it again and writes five bytes (zero, zero, blank, zero, zero). For
// other input there is no line being edited: a line feed, and the five
// bytes. Both go where the line's display goes (zu_input_display_fd). Safe
// points: between two keys, while korvat waits for one (without readline,
// its wait for a typed line), after each read of other input, and the read
// loop between lines.
void keyboard_effects(t_input_state &in) {
    static const char quit_bytes[5] = {0, 0, ' ', 0, 0};
    t_keys &keys = zu_keys();

    if (keys.interrupt.exchange(0))
        zu_input_interrupted(in);
    if (keys.quit.exchange(0)) {
        zu_input_emptied(in);
        zu_write_all(zu_input_display_fd(in), quit_bytes, sizeof(quit_bytes));
    }
}

// Whether the here-document whose body line readline is reading was just
// cancelled by a Ctrl-C: that read then ends.
bool body_cancelled() {
    return zu_get_heredoc()->load() == k_heredoc_cancelled;
}

// What one turn of the read loop got: a line; none (the end of input, a
// read error, or no prompt); or a line that was consumed whole but could not
// be held in memory (lost), and whether it had "<<".
struct s_input {
    std::optional<std::string> line;
    bool lost;
    bool lost_heredoc;
};
using t_input = s_input;

// The next command line from input that is not a terminal. korvat writes the
// transcript that readline would: the prompt, the line as read and a line
// feed, in one write; at the end of input the prompt stays alone. The
// transcript of a line that runs is owed rather than written (zu_write_owe),
// so that it shares the write of the line's first output; what the line
// leaves owed goes out before the next read (the reader pays it). The
// transcript lives in in.transcript until it is paid. The buffers (the
// input's) live on from line to line, so that a line of ordinary length
// costs no allocation here but its copy; a longer one is handed over without
// a copy, and its transcript is written in pieces. A line that cannot be
// held shows as the prompt and a line feed.
void read_script_line(t_input_state &in, const std::string &prompt, t_input &got) {
    constexpr size_t k_kept_capacity = size_t{64} * 1024;
    std::string &line = in.read_line;
    std::string &shown = in.transcript;
    t_reader &rd = in.reader;
    bool transcribed = false;

    try {
        if (zu_reader_line(rd, line) != READ_LINE) {
            zu_write_all(1, prompt.data(), prompt.size());
            return;
        }
        if (prompt.size() + line.size() + 1 > k_kept_capacity) {
            zu_write_all(1, prompt.data(), prompt.size());
            zu_write_all(1, line.data(), line.size());
            zu_write_all(1, "\n", 1);
            got.line.emplace(std::move(line));
            line = std::string();
            std::string().swap(shown);
            return;
        }
        shown.assign(prompt);
        shown += line;
        shown += '\n';
        zu_write_owe(1, shown.data(), shown.size());
        transcribed = true;
        got.line.emplace(line);
    } catch (const std::bad_alloc &) {
        // the reader consumed the line whole; what is held of it goes
        got.line.reset();
        got.lost = true;
        got.lost_heredoc =
            rd.lost_heredoc || line.find(k_operator_text[OP_HEREDOC]) != std::string::npos;
        // the transcript is paid before its memory goes
        zu_write_owed();
        if (!transcribed) {
            zu_write_all(1, prompt.data(), prompt.size());
            zu_write_all(1, "\n", 1);
        }
        std::string().swap(line);
        std::string().swap(shown);
    }
}

// The next line of a script (-c, FILE): no prompt, no transcript.
void read_plain_line(t_input_state &in, t_input &got) {
    try {
        got.line = zu_input_script_line(in);
    } catch (const std::bad_alloc &) {
        // the reader consumed the line whole
        got.lost = true;
        got.lost_heredoc = in.reader.lost_heredoc;
    }
}

// The prompt for the directory text `dir`: the text and "$ ". Where it goes
// to a terminal (input from a terminal, or a transcript on a terminal), the
// directory is in its visible form (zu_visible), so that no byte of its
// name drives the terminal; a transcript into a file or a pipe keeps its
// bytes. The prompts are the input's, kept from prompt to prompt like the
// line buffers, and the visible one is made again only when the directory
// text changed.
const std::string &prompt_for(t_input_state &in, const std::string &dir) {
    std::string &prompt = in.prompt;
    std::string &shown_dir = in.prompt_dir;

    if (!in.prompt_visible) {
        prompt.assign(dir);
        prompt.append("$ ");
    } else if (prompt.empty() || dir != shown_dir) {
        prompt = zu_visible(dir);
        prompt.append("$ ");
        shown_dir = dir;
    }
    return prompt;
}

// The next input line, prompted with the current directory and "$ ". At a
// terminal readline reads it and non-empty lines go to the in-memory history;
// other input, and a terminal without readline, has no history. A script's
// lines (-c, FILE) have no prompt. No line at the end of input, after a read
// error or when no prompt can be made.
t_input zu_get_user_input(t_input_state &in) {
    t_input got{};
    if (!zu_input_prompted(in)) {
        read_plain_line(in, got);
        return got;
    }
    const std::string *dir = zu_pwd_text(2);
    if (!dir)
        return got;
    const std::string &prompt = prompt_for(in, *dir);
    if (!zu_input_terminal(in)) {
        read_script_line(in, prompt, got);
        return got;
    }
    got.line = zu_input_typed_line(in, prompt.c_str());
    if (got.line && !got.line->empty() && zu_input_editing(in))
        rl.add_history(got.line->c_str());
    return got;
}

// Empties the command list, closing whatever descriptors records still hold.
void clear_cmds(t_data &data) {
    for (t_cmd &cmd : data.cmds)
        zu_cmddel(cmd);
    data.cmds.clear();
}

// Keeps the exit code that a wait status stands for: the exit status, or 128
// plus the number of the signal that ended the child.
void wait_status(t_data &data, int status) {
    if (WIFEXITED(status))
        zu_set_exit_code(data, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        zu_set_exit_code(data, 128 + WTERMSIG(status));
}

// Waits until the child `pid` has ended: 0, or 1 when it cannot be waited for.
// At the prompt korvat has no job control, so nothing could bring a stopped
// child back later: a child that stops is continued, or given the terminal it
// stopped for (zu_terminal_child_stopped). One that cannot be given it stays
// stopped, and korvat sleeps until it is continued from elsewhere or ends.
// Only while programs of the line keep taking the terminal from one another
// is it looked at again every tenth of a second: the end of the group that
// holds the terminal, which may not be korvat's child, is no event korvat
// can wait for. A script is stopped with its programs and continued with
// them: it waits for the end alone. `term`: the input's terminal.
int wait_child(const t_settings &settings, t_terminal &term, pid_t pid, int &status) {
    const timespec tenth{0, 100L * 1000 * 1000};
    int stopped_by = 0; // while it stays stopped: the signal that stopped it
    e_child_stop stop = STOP_CONTINUED;

    for (;;) {
        int flags = WUNTRACED;
        if (!settings.continue_stopped)
            flags = 0;
        else if (stopped_by)
            flags = WUNTRACED | WCONTINUED | (stop == STOP_LOOK_AGAIN ? WNOHANG : 0);
        pid_t got = zu_spawn_wait(pid, status, flags);
        if (got == -1) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (got == pid && !WIFSTOPPED(status)) {
            if (!WIFCONTINUED(status))
                return 0;
            stopped_by = 0;
            continue;
        }
        if (got == pid)
            stopped_by = WSTOPSIG(status);
        stop = zu_terminal_child_stopped(term, pid, stopped_by);
        if (stop == STOP_CONTINUED)
            stopped_by = 0;
        else if (stop == STOP_LOOK_AGAIN)
            nanosleep(&tenth, nullptr);
    }
}

// Waits for the started children in list order; each keeps its status as the
// exit code. A program that did not start counts at its place with the
// status it was given; the writer of a builtin's output is waited for too,
// without a say in the exit code. After each child, and once all have
// ended, the terminal is put right for the next prompt.
void wait_cmds(t_data &data) {
    bool waited = false;
    bool signaled = false;

    for (t_cmd &cmd : data.cmds) {
        int status;

        if (cmd.writer_pid != -1) {
            waited = true;
            wait_child(data.settings, data.input->terminal, cmd.writer_pid, status);
        }
        if (cmd.own_cmd)
            continue;
        if (cmd.pid == -1) {
            if (cmd.start_failure_code)
                zu_set_exit_code(data, cmd.start_failure_code);
            continue;
        }
        waited = true;
        if (wait_child(data.settings, data.input->terminal, cmd.pid, status) == 0) {
            wait_status(data, status);
            signaled = signaled || WIFSIGNALED(status);
        }
        zu_terminal_child_ended(data.input->terminal);
    }
    if (waited)
        zu_terminal_after_programs(data.input->terminal, signaled);
}

// Before a script stops (exit, or a pipe, process or allocation that
// failed): korvat closes its copies of the line's descriptors, so that a
// program whose other end korvat held sees that end go, then waits for
// every child the line started, leaving the exit code as the stop set it.
// The prompt mode stops at once.
void wait_before_stop(t_data &data) {
    if (!data.settings.wait_before_stop)
        return;
    for (t_cmd &cmd : data.cmds) {
        zu_closer(cmd.fd_in);
        zu_closer(cmd.fd_out);
    }
    for (t_cmd &cmd : data.cmds) {
        int status;

        if (cmd.writer_pid != -1)
            wait_child(data.settings, data.input->terminal, cmd.writer_pid, status);
        if (!cmd.own_cmd && cmd.pid != -1)
            wait_child(data.settings, data.input->terminal, cmd.pid, status);
    }
}

// Before the line starts a program, which shares standard input: the bytes
// read ahead of what korvat consumed go back to the input.
void give_back_before_programs(const t_data &data) {
    for (const t_cmd &cmd : data.cmds)
        if (!cmd.own_cmd && cmd.executable) {
            zu_input_give_back(*data.input);
            return;
        }
}

// A text's (-c) last command, when it is one program, runs in korvat's own
// process (zu_cmd_in_place) instead of a child that korvat waits for; the
// program gets the same either way, and its caller then waits for it
// itself and sees a signal that kills it. Decided in two steps around the
// carrying out of the plan. Before it (the carrying out reads the bodies of
// the line's here-documents): the line is the last to run, where that is
// the setting, with nothing left of the text but blank or empty lines, and
// it has no here-document.
bool last_to_run(const t_data &data, const t_plan &plan) {
    if (!data.settings.last_in_place || !zu_input_text_over(*data.input))
        return false;
    for (const t_piece &piece : plan.pieces)
        for (const t_redirection &r : piece.redirections)
            if (r.op == OP_HEREDOC)
                return false;
    return true;
}

// After the carrying out: the line is one program that is to be started (no
// builtin, no pipeline).
bool runs_in_place(const t_data &data, bool last) {
    return last && data.cmds.size() == 1 && zu_cmd_starts_program(data.cmds.front());
}

// How one line ended, for the read loop: the next line is read, or korvat
// stops, for one of these reasons.
enum class e_line_end {
    next,     // the line ended, whatever became of it
    exit_ran, // exit ran: its code is the exit code
    // a pipe, a process or an allocation failed while the line's commands
    // ran, after its message (exit code 1), or the program korvat was to
    // become could not start (126)
    run_failed,
    // the text of $? could not be made ("korvat: malloc failed" on standard
    // output)
    no_status_text,
};

// What the execution's result means for the line: next for a line that
// goes on to its waits, else why korvat stops.
e_line_end line_end_of(e_exec result) {
    switch (result) {
    case e_exec::next:
    case e_exec::line_failed:
        return e_line_end::next;
    case e_exec::exit_ran:
        return e_line_end::exit_ran;
    case e_exec::run_failed:
        return e_line_end::run_failed;
    case e_exec::no_status_text:
        return e_line_end::no_status_text;
    }
    return e_line_end::run_failed;
}

// The stages of one planned line: the plan carried out, execution, waits. A
// line that fails before its commands run (a body that could not be stored
// fails it with 1) goes on to the next.
e_line_end run_line(t_data &data, t_plan &plan) {
    const bool last = last_to_run(data, plan);
    const e_carried carried = zu_cmds_parser(data, plan);
    if (carried != e_carried::ready) {
        if (carried == e_carried::body_not_stored)
            zu_set_exit_code(data, 1);
        clear_cmds(data);
        return e_line_end::next;
    }
    const bool in_place = runs_in_place(data, last);
    e_exec result;
    try {
        give_back_before_programs(data);
        // readline's handling of a signal may leave korvat's mask changed;
        // the programs start with the one korvat was started with
        if (zu_input_editing(*data.input))
            zu_signals_mask_back();
        if (in_place)
            result = zu_cmd_in_place(data, data.cmds.front());
        else
            result = zu_cmds_executor(data);
    } catch (const std::bad_alloc &) {
        // once commands run, a failed allocation stops like a failed pipe
        zu_eprintf("korvat: malloc failed\n");
        zu_set_exit_code(data, 1);
        wait_before_stop(data);
        return e_line_end::run_failed;
    }
    const e_line_end ended = line_end_of(result);
    if (ended != e_line_end::next) {
        wait_before_stop(data);
        return ended;
    }
    wait_cmds(data);
    if (result == e_exec::line_failed)
        zu_set_exit_code(data, 1);
    clear_cmds(data);
    return e_line_end::next;
}

// The text of $? remade for the next line: a failure stops korvat.
e_line_end refresh_status_text(t_data &data) {
    return zu_gen_exit_code(data) ? e_line_end::no_status_text : e_line_end::next;
}

// Runs one input line through its stages; what they leave of it for the
// drain of its here-documents goes into `line`, and its text may be
// released. A line that fails before its commands run only fails. A script
// passes over a blank line (empty, or blanks only) and leaves $? alone; the
// prompt mode rejects it with 2.
e_line_end zu_korvat(t_data &data, std::string &text, t_line &line) {
    if (data.settings.blank_keeps_status && zu_str_is_empty(text)) {
        // a blank line opens no here-document
        line.raw_stops.emplace();
        return e_line_end::next;
    }
    try {
        if (zu_line_plan(data, text, line) == 0) {
            const e_line_end ended = run_line(data, *line.plan);
            if (ended != e_line_end::next)
                return ended;
        }
    } catch (const std::bad_alloc &) {
        zu_eprintf("korvat: malloc failed\n");
        zu_set_exit_code(data, 1);
        clear_cmds(data);
    }
    return refresh_status_text(data);
}

// A line that was read but could not be held in memory fails like a line
// whose allocation failed, and the next one runs. One that had "<<" may
// have opened a here-document whose delimiter nobody knows: the rest of the
// input is taken as its body.
e_line_end zu_line_lost(t_data &data, bool heredoc) {
    zu_eprintf("korvat: malloc failed\n");
    zu_set_exit_code(data, 1);
    const e_line_end ended = refresh_status_text(data);
    if (ended == e_line_end::next && heredoc) {
        t_line unknown;
        zu_heredoc_drain(*data.input, unknown);
    }
    return ended;
}

// Standard input of the prompt mode: readline for the interactive terminal,
// with completion (of PATH's programs and the names of `env`, the
// interpreter's list), the keyboard signals taking their effect between
// keys; other input goes to korvat's own reader, and readline is not even
// loaded.
void setup_readline(t_input_state &in, const t_envlist &env) {
    zu_input_start(in, keyboard_effects, body_cancelled);
    if (!zu_input_editing(in))
        return;
    zu_setup_completion(env);
}

// The script file of `korvat FILE`, opened for korvat alone; -1 after its
// message, with the status to end with in `status` (127 when it is not
// there, 126 when it cannot be read).
int open_script(const char *path, int &status) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    int err = errno;

    if (fd != -1 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        err = EISDIR;
    }
    if (fd == -1) {
        zu_eprintf("korvat: %s: %s\n", zu_visible(path).c_str(), strerror(err));
        status = err == ENOENT || err == ENOTDIR ? k_status_not_found : k_status_cannot_run;
    }
    return fd;
}

// korvat's dispositions for the mode, as the signal table gives them, with
// the keyboard handlers of this file and the handler of the watch on the
// prompt's directory; as process 1 at the prompt also the handler that
// reaps the orphans that end while korvat reads.
void setup_signals(bool prompt) {
    const t_signal_handler handlers[] = {{SIGINT, zu_ctrlc},
                                         {SIGQUIT, zu_quit},
                                         {SIGIO, zu_pwd_watch_signal},
                                         {SIGCHLD, zu_spawn_reap}};
    const bool init = prompt && getpid() == 1;

    zu_signals_start(prompt, std::span(handlers, init ? 4 : 3));
}

} // namespace

int main(int ac, char **av, char **env) {
    const t_invocation invocation = zu_read_invocation(ac, av);
    if (invocation.mode == MODE_DONE)
        return invocation.status;
    const bool prompt = invocation.mode == MODE_PROMPT;
    setup_signals(prompt);
    // 0, 1 and 2 are the standard descriptors of every command: one that the
    // interpreter was started without is opened on /dev/null (and inherited,
    // like the others), so that no descriptor opened later can take its place.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    zu_spawn_start(prompt);
    if (prompt)
        zu_pwd_watch_start();

    t_input_state input;
    t_data data{};
    data.input = &input;
    zu_set_exit_code(data, 0);
    // as process 1 korvat stays, to reap what its last program leaves
    const bool last_in_place = invocation.mode == MODE_STRING && !zu_spawn_reaps_orphans();
    data.settings = t_settings{.quiet_exit = !prompt,
                               .continue_stopped = prompt,
                               .blank_keeps_status = !prompt,
                               .wait_before_stop = !prompt,
                               .last_in_place = last_in_place};
    zu_gen_exit_code(data);
    try {
        data.env = init_env(env);
        if (invocation.mode == MODE_FILE) {
            int status;
            int fd = open_script(invocation.operand, status);
            if (fd == -1)
                return status;
            zu_input_start_file(input, fd);
        } else if (invocation.mode == MODE_STRING)
            zu_input_start_text(input, invocation.operand);
        else
            setup_readline(input, data.env);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    for (;;) {
        t_input got;
        try {
            got = zu_get_user_input(input);
        } catch (const std::bad_alloc &) {
            zu_eprintf("korvat: malloc failed\n");
            break;
        }
        if (got.lost) {
            if (zu_line_lost(data, got.lost_heredoc) != e_line_end::next)
                break;
            keyboard_effects(input);
            continue;
        }
        if (!got.line) {
            // input that cannot be read is not its end: korvat could not go on
            if (int err = zu_input_error(input)) {
                zu_eprintf("korvat: read error: %s\n", strerror(err));
                zu_set_exit_code(data, 1);
            }
            break;
        }
        t_line line;
        if (zu_korvat(data, *got.line, line) != e_line_end::next)
            break;
        zu_heredoc_drain(input, line);
        keyboard_effects(input);
    }
    // korvat's end: nothing stays owed, nothing is watched
    zu_write_owed();
    zu_pwd_watch_end();
    zu_input_give_back(input);
    clear_cmds(data);
    return data.exit_code;
}
