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
#include <sys/wait.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "builtins/builtins.h"
#include "complete/complete.h"
#include "data/data.h"
#include "execution/execution.h"
#include "execution/spawn.h"
#include "format/format.h"
#include "input/input.h"
#include "input/terminal.h"
#include "libzux/libzux.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"

namespace {

// Ctrl-C: cancels a here-document being read (taking its descriptor out of
// the slot and closing it), or else notes the interrupt for the next safe
// point. Only async-signal-safe work; never touches the state record (nor
// anything else when it runs in a child that has not started its program).
void zu_ctrlc(int num) {
    if (zu_spawn_signal_in_child(num))
        return;
    int saved = errno;
    int fd = zu_get_heredoc()->exchange(-1);

    if (fd != -1)
        close(fd);
    else
        zu_keys().interrupt.store(1);
    errno = saved;
}

// Ctrl-\: noted for the next safe point; never ends the interpreter.
void zu_quit(int num) {
    if (zu_spawn_signal_in_child(num))
        return;
    zu_keys().quit.store(1);
}

// The visible effect of the keyboard signals noted since the last safe point.
// At a terminal: Ctrl-C drops the line being edited (and lines pasted ahead
// of it) and shows the prompt afresh on a new line; Ctrl-\ empties the line, redraws it and writes
// five bytes (zero, zero, blank, zero, zero). For other input there is no line being edited: a line
// feed, and the five bytes. Safe points: readline's hooks while it waits, and the read loop between
// lines.
void keyboard_effects() {
    static const char quit_bytes[5] = {0, 0, ' ', 0, 0};
    const bool tty = zu_input_terminal();
    t_keys &keys = zu_keys();

    if (keys.interrupt.load() || keys.quit.load())
        zu_input_flush_prompts();
    if (keys.interrupt.exchange(0)) {
        if (tty) {
            zu_input_drop_typed();
            rl_replace_line("", 0);
            rl_on_new_line();
        }
        zu_write_all(1, "\n", 1);
        if (tty)
            rl_redisplay();
    }
    if (keys.quit.exchange(0)) {
        if (tty) {
            rl_replace_line("", 0);
            rl_redisplay();
        }
        zu_write_all(1, quit_bytes, sizeof(quit_bytes));
    }
}

// readline's hook while it waits for a key, and after a signal interrupted
// that wait: acts on the keyboard signals, and ends the reading of a
// here-document line that a SIGINT has just cancelled.
int keyboard_hook() {
    keyboard_effects();
    if (zu_input_in_body() && zu_get_heredoc()->load() == -1)
        rl_done = 1;
    return 0;
}

// A line as the driver takes it: a string of the heap.
zu_str owned_copy(const std::string &line) {
    zu_str copy(static_cast<char *>(std::malloc(line.size() + 1)));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy.get(), line.c_str(), line.size() + 1);
    return copy;
}

// The next command line from input that is not a terminal. korvat writes the
// transcript that readline would: the prompt, the line as read and a line
// feed, in one write; a line dropped by Ctrl-C shows as the prompt and a line
// feed; at the end of input the prompt stays alone. The transcript of a line
// that runs is owed rather than written (zu_write_owe), so that it shares
// the write of the line's first output; what the line leaves owed is paid
// here, before the next read. The two buffers live on from line to line, so
// that a line of ordinary length costs no allocation here but its copy; one
// that grew past ordinary sizes is given back.
zu_str read_script_line(const std::string &prompt) {
    constexpr size_t k_kept_capacity = 64 * 1024;
    static std::string line;
    static std::string shown;
    zu_str copy;
    e_read got;

    // the owed bytes live in `shown`
    zu_write_owed();
    while (true) {
        got = zu_reader_line(zu_input_reader(), line, true);
        shown.assign(prompt);
        if (got == READ_LINE)
            shown += line;
        if (got != READ_END)
            shown += '\n';
        // a buffer that is given back below must not be owed
        if (got == READ_LINE && shown.capacity() <= k_kept_capacity)
            zu_write_owe(1, shown.data(), shown.size());
        else
            zu_write_all(1, shown.data(), shown.size());
        if (got != READ_DISCARDED)
            break;
    }
    if (got == READ_LINE)
        copy = owned_copy(line);
    if (line.capacity() > k_kept_capacity)
        std::string().swap(line);
    if (shown.capacity() > k_kept_capacity)
        std::string().swap(shown);
    return copy;
}

// The next input line, prompted with the current directory and "$ ". At a
// terminal readline reads it and non-empty lines go to the in-memory history;
// other input has no history. Null at end of input or when no prompt can be
// made.
zu_str zu_get_user_input() {
    // kept from prompt to prompt, like the line buffers
    static std::string prompt;
    std::optional<std::string> pwd = get_pwd(2);
    if (!pwd)
        return nullptr;
    prompt.assign(*pwd);
    prompt.append("$ ");
    if (!zu_input_terminal())
        return read_script_line(prompt);
    std::optional<std::string> typed = zu_input_typed_line(prompt.c_str());
    if (!typed)
        return nullptr;
    if (!typed->empty())
        add_history(typed->c_str());
    return owned_copy(*typed);
}

// Empties the command list, closing whatever descriptors records still hold.
void clear_cmds(t_data &data) {
    for (t_cmd &cmd : data.cmds)
        zu_cmddel(cmd);
    data.cmds.clear();
}

// Keeps the exit code that a wait status stands for: the exit status, or 128
// plus the number of the signal that ended the child.
void wait_status(int status, int &code) {
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
}

// Waits until the child `pid` has ended; false when it cannot be waited for.
// korvat has no job control, so nothing could bring a stopped child back
// later: a child that stops is continued, or given the terminal it stopped
// for (zu_terminal_child_stopped). One that must stay stopped for now (the
// terminal is held by the shell that started korvat) is looked at again
// every tenth of a second, until it can go on, is continued from elsewhere
// or ends.
bool wait_child(pid_t pid, int &status) {
    const timespec tenth{0, 100 * 1000 * 1000};
    int stopped_by = 0; // while it stays stopped: the signal that stopped it

    for (;;) {
        int flags = stopped_by ? WUNTRACED | WCONTINUED | WNOHANG : WUNTRACED;
        pid_t got = waitpid(pid, &status, flags);
        if (got == -1) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == pid && !WIFSTOPPED(status)) {
            if (!WIFCONTINUED(status))
                return true;
            stopped_by = 0;
            continue;
        }
        if (got == pid)
            stopped_by = WSTOPSIG(status);
        if (zu_terminal_child_stopped(pid, stopped_by))
            stopped_by = 0;
        else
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
            wait_child(cmd.writer_pid, status);
        }
        if (cmd.own_cmd)
            continue;
        if (cmd.pid == -1) {
            if (cmd.start_failure_code)
                data.exit_code = cmd.start_failure_code;
            continue;
        }
        waited = true;
        if (wait_child(cmd.pid, status)) {
            wait_status(status, data.exit_code);
            signaled = signaled || WIFSIGNALED(status);
        }
        zu_terminal_child_ended();
    }
    if (waited)
        zu_terminal_after_programs(signaled);
}

// Before the line starts a program, which shares standard input: the bytes
// read ahead of what korvat consumed go back to the input.
void give_back_before_programs(const t_data &data) {
    for (const t_cmd &cmd : data.cmds)
        if (!cmd.own_cmd && cmd.executable) {
            zu_input_give_back();
            return;
        }
}

// The stages of one line after the syntax check: preparation, parse,
// execution, waits. true when the interpreter must stop.
bool run_line(t_data &data, const char *line) {
    std::optional<std::string> line_clean = zu_formater(data, line);
    if (!line_clean)
        return false;
    zu_heredoc_line_start(*line_clean);
    int failed = zu_cmds_parser(data, *line_clean);
    line_clean.reset();
    if (failed) {
        clear_cmds(data);
        return false;
    }
    int result;
    try {
        give_back_before_programs(data);
        result = zu_cmds_executor(data);
    } catch (const std::bad_alloc &) {
        // once commands run, a failed allocation stops like a failed pipe
        zu_eprintf("korvat: malloc failed\n");
        data.exit_code = 1;
        return true;
    }
    if (result == k_exec_stop)
        return true;
    wait_cmds(data);
    if (result == k_exec_line_failed)
        data.exit_code = 1;
    clear_cmds(data);
    return false;
}

// Runs one input line through its stages. 1 means that the interpreter must
// stop; a line that fails before its commands run only fails.
int zu_korvat(t_data &data, const char *line) {
    try {
        if (zu_syntax_verif(data, line) == 0 && run_line(data, line))
            return 1;
    } catch (const std::bad_alloc &) {
        zu_eprintf("korvat: malloc failed\n");
        clear_cmds(data);
    }
    return zu_gen_exit_code(data);
}

// readline for the interactive terminal, with the keyboard hooks; other
// input goes to korvat's own reader and never meets readline.
void setup_readline() {
    rl_readline_name = "korvat";
    zu_setup_completion();
    zu_input_start(keyboard_effects);
    if (zu_input_terminal())
        rl_signal_event_hook = keyboard_hook;
}

// korvat reads its commands from standard input only. -i, -l and --login,
// which terminal emulators and login programs give a shell, change nothing;
// any other argument is refused before anything is read or run, so that a
// script or a -c command is never taken for input typed at a prompt.
int zu_check_arguments(int ac, char **av) {
    for (int i = 1; i < ac; i++) {
        std::string_view arg(av[i]);
        if (arg != "-i" && arg != "-l" && arg != "--login") {
            zu_eprintf("korvat: %s: not an option; korvat reads its commands from standard "
                       "input\n",
                       av[i]);
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int ac, char **av, char **env) {
    if (int refused = zu_check_arguments(ac, av))
        return refused;
    signal(SIGINT, zu_ctrlc);
    signal(SIGQUIT, zu_quit);
    signal(SIGPIPE, SIG_IGN); // a write to a closed output fails like any other
    signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit fails like any other
    signal(SIGTSTP, SIG_IGN); // no job control: Ctrl-Z never stops korvat itself
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    // 0, 1 and 2 are the standard descriptors of every command: one that the
    // interpreter was started without is opened on /dev/null (and inherited,
    // like the others), so that no descriptor opened later can take its place.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    zu_spawn_start();

    t_data data{};
    data.exit_code = 0;
    zu_gen_exit_code(data);
    try {
        data.env = init_env(env);
        setup_readline();
    } catch (const std::bad_alloc &) {
        return 1;
    }
    for (;;) {
        zu_str line;
        try {
            line = zu_get_user_input();
        } catch (const std::bad_alloc &) {
            zu_eprintf("korvat: malloc failed\n");
            break;
        }
        if (!line)
            break;
        if (zu_korvat(data, line.get()))
            break;
        zu_heredoc_drain();
        keyboard_effects();
    }
    zu_write_owed();
    zu_input_give_back();
    clear_cmds(data);
    return data.exit_code;
}
