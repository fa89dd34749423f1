// korvat: the entry point, the read loop, the per-line driver and the two
// keyboard-signal handlers.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "builtins/builtins.h"
#include "complete/complete.h"
#include "data/data.h"
#include "execution/execution.h"
#include "format/format.h"
#include "libzux/libzux.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"

namespace {

// Ctrl-C: cancels a here-document being read (closing its descriptor), or
// else gives a fresh, empty prompt line. Never touches the state record.
void zu_ctrlc(int num) {
    (void)num;
    volatile sig_atomic_t *slot = zu_get_heredoc();
    if (*slot != -1) {
        close(*slot);
        *slot = -1;
        return;
    }
    rl_replace_line("", 0);
    rl_on_new_line();
    zu_putchar_fd('\n', 1);
    rl_redisplay();
}

// Ctrl-\: empties the line being edited; never ends the interpreter.
void zu_quit(int num) {
    (void)num;
    rl_replace_line("", 0);
    rl_redisplay();
    zu_printf("%c%c %c%c", 0, 0, 0, 0);
}

// Input that is not a terminal. Nothing past the current line may stay taken
// from it when a command runs, since started programs share it: from a pipe
// every byte is read on its own; from a regular file whole chunks are read
// and what lies past the line is given back (input_give_back) as soon as
// readline has returned it.
struct s_input {
    bool seekable;
    size_t pos;
    size_t len;
    char buf[65536];
};
s_input g_input;

int input_getc(FILE *stream) {
    int fd = fileno(stream);

    if (g_input.pos == g_input.len) {
        size_t want = g_input.seekable ? sizeof(g_input.buf) : 1;
        ssize_t got;
        while ((got = read(fd, g_input.buf, want)) == -1 && errno == EINTR)
            ;
        if (got <= 0)
            return EOF;
        g_input.pos = 0;
        g_input.len = static_cast<size_t>(got);
    }
    return static_cast<unsigned char>(g_input.buf[g_input.pos++]);
}

void input_give_back() {
    if (g_input.pos < g_input.len)
        lseek(0, -static_cast<off_t>(g_input.len - g_input.pos), SEEK_CUR);
    g_input.pos = 0;
    g_input.len = 0;
}

int input_available() {
    return 1;
}

// Whether lines go to the history: only when a person types them. Nothing can
// recall a line of a script, and readline walks the whole history each time
// it finishes a line, which would make a long script cost the square of its
// length.
bool g_history = true;

// The next input line, prompted with the current directory and "$ ";
// non-empty lines go to the in-memory history. Null at end of input or when
// no prompt can be made.
zu_str zu_get_user_input() {
    std::optional<std::string> pwd = get_pwd(2);
    if (!pwd)
        return nullptr;
    zu_str prompt(zu_strmerger(2, pwd->c_str(), "$ "));
    if (!prompt) {
        zu_eprintf("korvat: malloc failed\n");
        return nullptr;
    }
    zu_str line(readline(prompt.get()));
    input_give_back();
    if (g_history && line && line.get()[0] != '\0')
        add_history(line.get());
    return line;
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

// Whether korvat's process group owns its terminal, or there is none.
bool in_foreground() {
    for (int fd = 0; fd <= 2; ++fd) {
        pid_t group = tcgetpgrp(fd);
        if (group != -1)
            return group == getpgrp();
    }
    return true;
}

// Waits until the child `pid` has ended; false when it cannot be waited for.
// korvat has no job control, so nothing could bring a stopped child back:
// one that stops (Ctrl-Z) is continued at once. A child that stopped to
// read or write a terminal that korvat's group does not own is left to the
// job-control shell that started korvat, whose `fg` continues the group.
bool wait_child(pid_t pid, int &status) {
    for (;;) {
        if (waitpid(pid, &status, WUNTRACED) == -1) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!WIFSTOPPED(status))
            return true;
        int sig = WSTOPSIG(status);
        if ((sig != SIGTTIN && sig != SIGTTOU) || in_foreground())
            kill(pid, SIGCONT);
    }
}

// Waits for the started children in list order; each keeps its status as the
// exit code. A program that did not start counts at its place with the
// status it was given; the writer of a builtin's output is waited for too,
// without a say in the exit code.
void wait_cmds(t_data &data) {
    for (t_cmd &cmd : data.cmds) {
        int status;

        if (cmd.writer_pid != -1)
            wait_child(cmd.writer_pid, status);
        if (cmd.own_cmd)
            continue;
        if (cmd.pid == -1) {
            if (cmd.start_failure_code)
                data.exit_code = cmd.start_failure_code;
            continue;
        }
        if (wait_child(cmd.pid, status))
            wait_status(status, data.exit_code);
    }
}

// The stages of one line after the syntax check: preparation, parse,
// execution, waits. true when the interpreter must stop.
bool run_line(t_data &data, const char *line) {
    std::optional<std::string> line_clean = zu_formater(data, line);
    if (!line_clean)
        return false;
    int failed = zu_cmds_parser(data, *line_clean);
    line_clean.reset();
    if (failed) {
        clear_cmds(data);
        return false;
    }
    int result;
    try {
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

// readline for the interactive terminal; for other input, plain reads and
// no signal handlers of readline's own, which it would otherwise install and
// remove again around every line.
void setup_readline() {
    struct stat st;

    rl_readline_name = "korvat";
    zu_setup_completion();
    if (!isatty(0)) {
        g_history = false;
        g_input.seekable = fstat(0, &st) == 0 && S_ISREG(st.st_mode);
        rl_getc_function = input_getc;
        rl_input_available_hook = input_available;
        rl_catch_signals = 0;
        rl_catch_sigwinch = 0;
    }
}

} // namespace

namespace {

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

    t_data data{};
    data.exit_code = 0;
    zu_gen_exit_code(data);
    try {
        data.env = init_env(env);
    } catch (const std::bad_alloc &) {
        return 1;
    }
    setup_readline();
    for (;;) {
        zu_str line;
        try {
            line = zu_get_user_input();
        } catch (const std::bad_alloc &) {
            zu_eprintf("korvat: malloc failed\n");
            break;
        }
        if (!line || zu_korvat(data, line.get()))
            break;
    }
    clear_cmds(data);
    return data.exit_code;
}
