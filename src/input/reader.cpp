// The reader of input that is not a terminal, the interpreter's standard
// input built on it, and the key reader that readline uses at a terminal.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string_view>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include <readline/readline.h>

#include "data/owners.h"
#include "input/input.h"
#include "input/terminal.h"
#include "libzux/libzux.h"

namespace {

// Block size for a seekable input: big enough that a script costs few
// reads, small enough that giving back before each program is cheap.
const size_t k_block = 65536;

// Makes `fd` blocking again after a program that shares it left O_NONBLOCK
// set. False when it was not non-blocking or cannot be changed.
bool clear_nonblock(int fd) {
    int flags = fcntl(fd, F_GETFL);

    if (flags == -1 || !(flags & O_NONBLOCK))
        return false;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

// Waits until `fd` can be read, for a descriptor that a program left
// non-blocking and that cannot be made blocking again.
void wait_readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};

    poll(&p, 1, -1);
}

// Refills the buffer with one read: one byte from a pipe, a block from a
// seekable input. The count read; 0 at the end of input, or after a read
// error, which is kept in rd.error (every later fill then gives 0 at once).
size_t reader_fill(t_reader &rd) {
    size_t want = rd.size;
    ssize_t got = 0;

    // (a text held whole from the start has nothing more to read)
    while (rd.error == 0 && rd.fd >= 0) {
        got = read(rd.fd, rd.buf.get(), want);
        if (got >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!clear_nonblock(rd.fd))
                wait_readable(rd.fd);
            continue;
        }
        rd.error = errno;
        got = 0;
    }
    rd.pos = 0;
    rd.len = static_cast<size_t>(got);
    return rd.len;
}

// Whether `bytes`, after the byte `last` (0 for none), hold "<<" once their
// NUL bytes are dropped; `last` becomes their last byte. Only for a line
// that is being lost.
bool has_heredoc_op(std::string_view bytes, char &last) {
    bool found = false;

    for (char c : bytes) {
        if (c == '\0')
            continue;
        found = found || (c == '<' && last == '<');
        last = c;
    }
    return found;
}

// Appends `bytes` to `line` without its NUL bytes.
void append_text(std::string &line, std::string_view bytes) {
    if (bytes.find('\0') == std::string_view::npos) {
        line.append(bytes);
        return;
    }
    for (char c : bytes)
        if (c != '\0')
            line.push_back(c);
}

t_reader g_stdin{};
bool g_terminal = false;
// whether the lines are prompted: prompts and a transcript for standard input
// that is not a terminal (readline prompts at a terminal)
bool g_prompted = false;
// whether the next line is the first one of a script file, skipped when it
// starts with "#!"
bool g_first_of_file = false;
bool g_in_body = false;
// "> " prompts that the transcript owes for body lines read from input that
// is not a terminal. Nothing else is written on standard output while a body
// is read, so they go out together (zu_input_flush_prompts) when the body
// ends or before anything else is written: the same bytes as one prompt
// before each line, without one write per line.
size_t g_owed_prompts = 0;

// lines that readline gave at once; those from g_typed_next on are not
// handed out yet
std::vector<std::string> g_typed;
size_t g_typed_next = 0;

// Whether the line readline is reading holds pasted text. Only such a line
// is cut at its line feeds: any other line feed in a line came from a key
// (a quoted line feed) and ends no line.
bool g_pasted = false;

// The start of a bracketed paste: noted, then readline's own.
int paste_begin(int count, int key) {
    g_pasted = true;
    return rl_bracketed_paste_begin(count, key);
}

// rl_startup_hook, run as each readline() starts, once readline has set up
// its key bindings and read the user's: wherever the start of a paste is
// bound to readline's own function, it is bound to paste_begin instead.
int bind_paste_begin() {
    static const char k_paste_start[] = "\033[200~";

    for (const char *name : {"emacs-standard", "vi-insert", "vi-command"}) {
        Keymap map = rl_get_keymap_by_name(name);
        if (map && rl_function_of_keyseq(k_paste_start, map, nullptr) == rl_bracketed_paste_begin)
            rl_bind_keyseq_in_map(k_paste_start, paste_begin, map);
    }
    return 0;
}

// The signals that readline catches while it reads. It only notes one when it
// arrives and acts on it at its next check; its own key reader checks before
// it waits, so a signal that comes between that check and the wait would
// have no effect (no redrawn prompt, no Ctrl-\ bytes) until the next key.
sigset_t caught_signals() {
    sigset_t set;

    sigemptyset(&set);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
        sigaddset(&set, sig);
    return set;
}

// The terminal's input opened a second time, non-blocking, for the key
// reader; -1 when that open failed and keys are read from descriptor 0.
// A signal key empties the terminal's input queue: a key that the wait saw
// can be gone when the read comes, and a blocking read would then sleep
// through the signal's effect until the next key. The flag belongs to this
// open alone, so descriptor 0, which programs share, stays as it is.
int g_keys_fd = -1;

// readline's key reader at the terminal: one byte per read, like readline's
// own, so that a program started next gets every key typed after the line.
// The caught signals stay blocked from the check to the wait, and the wait
// (pselect) lets them in atomically: a signal is either seen by the check or
// ends the wait. After a signal, readline's handling runs (which runs the
// interpreter's handler) and then the signal hook, as readline does after an
// interrupted wait; when the hook ended the line (rl_done), a line feed is
// the key, as readline's own event path gives. A read that fails with EIO
// because another process group holds the terminal (a program took it and
// is gone) takes the terminal back and reads on.
int terminal_getc(FILE *stream) {
    static const sigset_t caught = caught_signals();
    // takings back in a row without a key read; past it, EIO ends the input
    constexpr int k_max_reclaims = 3;
    const int wait_fd = fileno(stream);
    const int read_fd = g_keys_fd != -1 ? g_keys_fd : wait_fd;
    const t_keys &keys = zu_keys();
    int reclaims = 0;
    sigset_t before;

    while (true) {
        sigprocmask(SIG_BLOCK, &caught, &before);
        if (rl_pending_signal() != 0 ||
            (rl_signal_event_hook && (keys.interrupt.load() || keys.quit.load()))) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            rl_check_signals();
            if (rl_signal_event_hook)
                rl_signal_event_hook();
            if (rl_done)
                return '\n';
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(wait_fd, &readable);
        int ready = pselect(wait_fd + 1, &readable, nullptr, nullptr, nullptr, &before);
        int err = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready == -1) {
            if (err == EINTR)
                continue;
            return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
        }
        unsigned char c;
        ssize_t got = read(read_fd, &c, 1);
        if (got == 1)
            return c;
        if (got == 0)
            return EOF;
        if (errno == EINTR || (read_fd == g_keys_fd && errno == EAGAIN))
            continue;
        if (errno == EAGAIN && clear_nonblock(read_fd))
            continue;
        if (errno == EIO && reclaims < k_max_reclaims && zu_terminal_reclaim()) {
            reclaims++;
            continue;
        }
        return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
    }
}

} // namespace

t_keys &zu_keys() {
    static t_keys keys;

    return keys;
}

namespace {
// A reader of `fd` with a buffer of `size` bytes and nothing in it.
void reader_setup(t_reader &rd, int fd, bool seekable, size_t size, void (*on_keys)()) {
    rd.fd = fd;
    rd.seekable = seekable;
    rd.size = size;
    rd.buf.reset(static_cast<char *>(std::malloc(size)));
    if (!rd.buf)
        throw std::bad_alloc();
    rd.pos = 0;
    rd.len = 0;
    rd.on_keys = on_keys;
    rd.error = 0;
    rd.lost_heredoc = false;
}
} // namespace

void zu_reader_init(t_reader &rd, int fd, void (*on_keys)()) {
    const bool seekable = lseek(fd, 0, SEEK_CUR) != -1;

    reader_setup(rd, fd, seekable, seekable ? k_block : 1, on_keys);
}

void zu_reader_init_private(t_reader &rd, int fd) {
    reader_setup(rd, fd, false, k_block, nullptr);
}

void zu_reader_init_text(t_reader &rd, std::string_view text) {
    reader_setup(rd, -1, false, std::max<size_t>(text.size(), 1), nullptr);
    text.copy(rd.buf.get(), text.size());
    rd.len = text.size();
}

e_read zu_reader_line(t_reader &rd, std::string &line) {
    size_t taken = 0;
    std::exception_ptr failed;
    char last = 0;

    line.clear();
    rd.lost_heredoc = false;
    while (true) {
        if (rd.pos == rd.len) {
            size_t got = reader_fill(rd);
            t_keys &keys = zu_keys();
            if (rd.on_keys && (keys.interrupt.load() || keys.quit.load()))
                rd.on_keys();
            if (got == 0)
                break;
        }
        std::string_view avail(rd.buf.get() + rd.pos, rd.len - rd.pos);
        size_t nl = avail.find('\n');
        bool ends = nl != std::string_view::npos;
        size_t n = ends ? nl : avail.size();
        if (!failed) {
            try {
                append_text(line, avail.substr(0, n));
            } catch (const std::bad_alloc &) {
                failed = std::current_exception();
                rd.lost_heredoc = has_heredoc_op(line, last);
                std::string().swap(line);
            }
        }
        if (failed && !rd.lost_heredoc)
            rd.lost_heredoc = has_heredoc_op(avail.substr(0, n), last);
        taken += n + ends;
        rd.pos += n + ends;
        if (ends)
            break;
    }
    if (failed)
        std::rethrow_exception(failed);
    if (rd.error != 0) {
        line.clear();
        return READ_ERROR;
    }
    return taken > 0 ? READ_LINE : READ_END;
}

void zu_reader_give_back(t_reader &rd) {
    if (rd.pos == rd.len)
        return;
    if (lseek(rd.fd, -static_cast<off_t>(rd.len - rd.pos), SEEK_CUR) == -1)
        return;
    rd.pos = 0;
    rd.len = 0;
}

void zu_input_start(void (*on_keys)()) {
    g_terminal = isatty(0);
    g_prompted = true;
    if (g_terminal) {
        zu_terminal_start();
        g_keys_fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        rl_getc_function = terminal_getc;
        rl_startup_hook = bind_paste_begin;
    } else
        zu_reader_init(g_stdin, 0, on_keys);
}

void zu_input_start_text(std::string_view text) {
    zu_reader_init_text(g_stdin, text);
}

void zu_input_start_file(int fd) {
    zu_reader_init_private(g_stdin, fd);
    g_first_of_file = true;
}

bool zu_input_terminal() {
    return g_terminal;
}

bool zu_input_prompted() {
    return g_prompted;
}

std::optional<std::string> zu_input_script_line() {
    std::string line;

    while (zu_reader_line(g_stdin, line) == READ_LINE) {
        const bool first = g_first_of_file;
        g_first_of_file = false;
        if (!(first && line.starts_with("#!")))
            return line;
    }
    return std::nullopt;
}

t_reader &zu_input_reader() {
    return g_stdin;
}

void zu_input_give_back() {
    // only standard input is shared with the programs
    if (!g_terminal && g_stdin.fd == 0)
        zu_reader_give_back(g_stdin);
}

int zu_input_error() {
    return g_terminal ? 0 : g_stdin.error;
}

std::optional<std::string> zu_input_typed_line(const char *prompt) {
    if (g_typed_next == g_typed.size()) {
        g_typed.clear();
        g_typed_next = 0;
        g_pasted = false;
        zu_str raw(readline(prompt));
        if (!raw)
            return std::nullopt;
        std::string_view text(raw.get());
        if (g_pasted) {
            // the line feed that ends the last pasted line ends no line of
            // its own
            if (!text.empty() && text.back() == '\n')
                text.remove_suffix(1);
            size_t nl;
            while ((nl = text.find('\n')) != std::string_view::npos) {
                g_typed.emplace_back(text.substr(0, nl));
                text.remove_prefix(nl + 1);
            }
        }
        g_typed.emplace_back(text);
    }
    return std::move(g_typed[g_typed_next++]);
}

void zu_input_drop_typed() {
    g_typed.clear();
    g_typed_next = 0;
}

std::optional<std::string> zu_input_body_line() {
    if (g_terminal) {
        // readline looks at rl_done only on its periodic event path, which
        // is needed just while a SIGINT may cancel the body: at the prompt
        // the signal hook alone serves, and korvat sleeps while it waits
        rl_hook_func_t *periodic = rl_event_hook;
        rl_event_hook = rl_signal_event_hook;
        g_in_body = true;
        std::optional<std::string> line = zu_input_typed_line("> ");
        g_in_body = false;
        rl_event_hook = periodic;
        return line;
    }
    std::string line;
    // a reader of the transcript sees the command line before korvat waits
    // for its body
    zu_write_owed();
    if (g_prompted)
        g_owed_prompts++;
    if (zu_reader_line(g_stdin, line) != READ_LINE)
        return std::nullopt;
    return line;
}

void zu_input_flush_prompts() {
    static char many[8192];

    if (g_owed_prompts > 0 && many[0] == '\0')
        for (size_t i = 0; i < sizeof(many); i += 2) {
            many[i] = '>';
            many[i + 1] = ' ';
        }
    while (g_owed_prompts > 0) {
        size_t n = std::min(g_owed_prompts, sizeof(many) / 2);
        g_owed_prompts -= n;
        zu_write_all(1, many, 2 * n);
    }
}

bool zu_input_in_body() {
    return g_in_body;
}
