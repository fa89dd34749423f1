#ifndef KORVAT_LIBZUX_H
#define KORVAT_LIBZUX_H

// libzux: the interpreter's own C-string library. Manual memory lives here
// and nowhere else: every "new" result is a malloc block the caller releases
// with free. Allocation failures come back as null; nothing in this library
// prints a diagnostic.

#include <cstdarg>
#include <cstddef>
#include <sys/types.h>

// libzu: character classes, lengths, search, numbers, copies, output
int zu_isdigit(int c);
int zu_isspace(int c);
size_t zu_strlen(const char *s);
int zu_strncmp(const char *s1, const char *s2, size_t n);
int zu_atoi(const char *nptr);
char *zu_itoa(int n);
char *zu_strdup(const char *s);
void zu_putstr_fd(const char *s, int fd);
void zu_putendl_fd(const char *s, int fd);

// out: the bytes of one output call, gathered on the caller's stack and put
// out in as few writes as possible. A call starts one with zu_out_init, adds
// its bytes in order and ends it with zu_out_flush before it returns, so
// nothing outlives the call: no static data and no heap, which keeps every
// output routine safe in a signal handler. A call of at most ZU_OUT_SIZE
// bytes goes out in one write (more only after a short write); a longer one
// in pieces: the waiting bytes whenever the next ones do not fit behind
// them, and a piece of ZU_OUT_SIZE bytes or more straight from its own
// memory. Interrupted and short writes are carried on; after a failed write
// the call's later bytes are still tried.
constexpr size_t ZU_OUT_SIZE = 1024;
struct s_zu_out {
    int fd;
    int failed; // 1 once a write of this call failed
    size_t len; // bytes waiting in buf
    char buf[ZU_OUT_SIZE];
};
using t_zu_out = s_zu_out;
void zu_out_init(t_zu_out *out, int fd);
void zu_out_put(t_zu_out *out, const char *s, size_t len);
void zu_out_putc(t_zu_out *out, char c);
// Writes what is waiting; 0 when every byte of the call went out, else -1.
int zu_out_flush(t_zu_out *out);

// extra: signed comparison, character search, whole writes
int zu_strcmp(const char *s1, const char *s2);
ssize_t zu_strchri(const char *str, char c);
int zu_is_in(const char *str, char c);
int zu_write_all(int fd, const void *buf, size_t len);
// Owed output: len bytes of buf that must reach fd before anything else is
// written through libzux, held back so that they can share the next write
// to fd (one system call for both). The memory stays the caller's and must
// not change until the bytes are paid: by the next libzux write to any
// descriptor, or by zu_write_owed. A new debt pays the old one first.
// Callers pay before anything else could write, read or wait where a reader
// of fd should have seen the bytes: before a program starts, before a fork,
// before a read or an open that may block. zu_write_owed: 0 when nothing was
// owed or every byte went out, -1 (errno set) otherwise.
void zu_write_owe(int fd, const void *buf, size_t len);
int zu_write_owed();

// printf: formatted output with no buffer kept between calls; each call's
// bytes go out through a t_zu_out of its own (zu_printf to descriptor 1,
// zu_eprintf to descriptor 2, zu_vdprintf to fd). The counts are the bytes a
// call asked to write, whatever write reported.
int zu_printf(const char *format, ...);
int zu_eprintf(const char *format, ...);
int zu_vdprintf(int fd, const char *format, va_list list);
int zu_skipflag(const char *format);
int zu_isarg(char c);

#endif
