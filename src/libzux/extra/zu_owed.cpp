// Owed output: the one place that decides when output that korvat holds
// back goes out.
//
// Two debts can be held at a time, paid in this order:
//  - bytes owed to a descriptor (zu_write_owe): a span of the caller's
//    memory, which must stay as it is until it is paid. The transcript of
//    a script line is owed so, to share the write of the line's first
//    output: zu_write_all carries it in the same write when that output
//    goes to the same descriptor (both copied side by side when they fit
//    4 KiB, else a writev of the two).
//  - one short piece owed a number of times to a descriptor
//    (zu_write_owe_piece), each time for the line read that comes next:
//    the "> " of a here-document body line read from input that is not a
//    terminal.
//
// The rule: whatever is owed goes out before anything that can block or
// that another process can see. The primitives that do such things pay
// first, so that no caller has to:
//  - every write through libzux (zu_write_all, and so zu_printf,
//    zu_eprintf, zu_putstr_fd, zu_putendl_fd, the builtins' output);
//  - every line read through the line reader (zu_reader_line), whether it
//    waits or finds the line in its buffer, and every run of lines taken
//    from its buffer (zu_reader_take);
//  - every open through zu_open;
//  - above libzux, the start of a program, a fork and a wait
//    (execution/spawn), and korvat's end, which call zu_write_owed.
// The one debt that waits through a read: a read that a piece was owed
// for pays the bytes but leaves the run of pieces owed, so that a body of
// many lines costs one write of its prompts, paid by whatever follows it.
// Any other read pays them. Writes into korvat's own storage, which no
// other process reads yet (zu_write_store), are not output and pay
// nothing. At a terminal nothing is ever owed: readline, or korvat's key
// reader where readline could not be loaded, writes the prompt at once and
// the terminal echoes what is typed.

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "libzux/libzux.h"

namespace {

// Bytes owed and not written yet; len 0 means none.
struct s_owed_bytes {
    int fd;
    const char *buf;
    size_t len;
};

// A piece owed `count` times; `for_read`: the last one was owed for the
// read that comes next.
struct s_owed_pieces {
    int fd;
    const char *piece;
    size_t len;
    size_t count;
    bool for_read;
};

s_owed_bytes g_bytes{-1, nullptr, 0};
s_owed_pieces g_pieces{-1, nullptr, 0, 0, false};

// Copies of one piece side by side, so that a run goes out in few writes.
char g_run[8192];
const char *g_run_of = nullptr;
size_t g_run_len = 0;

int pay_bytes() {
    if (g_bytes.len == 0)
        return 0;
    // taken first, so that nothing is written twice whatever happens next
    const s_owed_bytes owed = g_bytes;
    g_bytes.len = 0;
    return zu_write_store(owed.fd, owed.buf, owed.len);
}

int pay_pieces() {
    g_pieces.for_read = false;
    if (g_pieces.count == 0)
        return 0;
    const s_owed_pieces owed = g_pieces;
    g_pieces.count = 0;
    int result = 0;
    if (owed.len > sizeof(g_run)) {
        for (size_t i = 0; i < owed.count; i++)
            if (zu_write_store(owed.fd, owed.piece, owed.len) != 0)
                result = -1;
        return result;
    }
    const size_t per_write = sizeof(g_run) / owed.len;
    if (g_run_of != owed.piece || g_run_len != owed.len) {
        for (size_t i = 0; i < per_write * owed.len; i++)
            g_run[i] = owed.piece[i % owed.len];
        g_run_of = owed.piece;
        g_run_len = owed.len;
    }
    for (size_t left = owed.count; left > 0;) {
        const size_t n = left < per_write ? left : per_write;
        left -= n;
        if (zu_write_store(owed.fd, g_run, n * owed.len) != 0)
            result = -1;
    }
    return result;
}

// The owed bytes and buf side by side, when together they are small: one
// write costs less than a writev of two parts.
char g_joined[4096];

// len bytes from `from` to `to`, eight at a time (a move of a fixed eight
// bytes is one instruction) and then the rest one by one.
void copy_bytes(char *to, const char *from, size_t len) {
    size_t i = 0;

    for (; i + 8 <= len; i += 8)
        __builtin_memcpy(to + i, from + i, 8);
    for (; i < len; i++)
        to[i] = from[i];
}

// The owed bytes and then buf, to the same descriptor, with one write when
// the descriptor takes them all at once.
int write_after_owed(const s_owed_bytes &owed, const char *buf, size_t len) {
    if (owed.len + len <= sizeof(g_joined)) {
        copy_bytes(g_joined, owed.buf, owed.len);
        copy_bytes(g_joined + owed.len, buf, len);
        return zu_write_store(owed.fd, g_joined, owed.len + len);
    }
    iovec parts[2] = {{const_cast<char *>(owed.buf), owed.len}, {const_cast<char *>(buf), len}};

    return zu_writev_all(owed.fd, parts, 2);
}

} // namespace

int zu_write_all(int fd, const void *buf, size_t len) {
    const char *p = static_cast<const char *>(buf);

    if (g_bytes.len > 0 && g_pieces.count == 0 && g_bytes.fd == fd && len > 0) {
        const s_owed_bytes owed = g_bytes;
        g_bytes.len = 0;
        return write_after_owed(owed, p, len);
    }
    // a failure of what was owed is not buf's
    zu_write_owed();
    return zu_write_store(fd, p, len);
}

void zu_write_owe(int fd, const void *buf, size_t len) {
    zu_write_owed();
    g_bytes = s_owed_bytes{fd, static_cast<const char *>(buf), len};
}

void zu_write_owe_piece(int fd, const char *piece, size_t len, size_t count) {
    if (count == 0)
        return;
    if (g_pieces.count > 0 && (g_pieces.fd != fd || g_pieces.piece != piece || g_pieces.len != len))
        zu_write_owed();
    g_pieces.fd = fd;
    g_pieces.piece = piece;
    g_pieces.len = len;
    g_pieces.count += count;
    g_pieces.for_read = true;
}

int zu_write_owed() {
    // (for_read is never set while nothing is owed)
    if (g_bytes.len == 0 && g_pieces.count == 0)
        return 0;
    const int bytes = pay_bytes();
    const int pieces = pay_pieces();
    return bytes == 0 && pieces == 0 ? 0 : -1;
}

void zu_write_owed_before_read() {
    if (g_pieces.for_read) {
        g_pieces.for_read = false;
        pay_bytes();
        return;
    }
    zu_write_owed();
}

int zu_open(const char *path, int flags, mode_t mode) {
    zu_write_owed();
    return open(path, flags, mode);
}
