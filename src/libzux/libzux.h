#ifndef KORVAT_LIBZUX_H
#define KORVAT_LIBZUX_H

// libzux: the interpreter's own C-string library. Manual memory lives here
// and nowhere else: every "new" result is a malloc block the caller releases
// with free, held above the library by a zu_str. Allocation failures come
// back as null, except in the line reader (std::bad_alloc); nothing in this
// library prints a diagnostic.

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// The owner of a malloc block: a libzux result, or readline's line.
struct zu_free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
using zu_str = std::unique_ptr<char, zu_free_deleter>;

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

// extra: signed comparison, character search, whole writes and owed output
int zu_strcmp(const char *s1, const char *s2);
ssize_t zu_strchri(const char *str, char c);
int zu_is_in(const char *str, char c);
// Owed output (zu_owed.cpp, which states the rule): output held back so
// that it can share a later write, paid by the primitives below before
// they write, read, or open, and by zu_write_owed.
//
// zu_write_all writes all len bytes of buf to fd, going on after a short
// write and after a signal interrupted the call: 0 when every byte went
// out, -1 (with errno from the failing write) otherwise. Whatever is owed
// goes out first: owed bytes in the same write when they are owed to fd
// and buf is not empty (one write of both copied together when they fit
// 4 KiB, else one writev), anything else by itself (its failure is not
// buf's). With nothing owed it keeps no state, and is safe in a handler.
int zu_write_all(int fd, const void *buf, size_t len);
// A whole write into storage of korvat's own that no other process reads
// yet (a memory file): not output, so it pays nothing owed. Else as
// zu_write_all.
int zu_write_store(int fd, const void *buf, size_t len);
// Every byte of the `count` parts to fd in order, going on after short and
// interrupted writes (the parts are advanced as they go out): 0, or -1
// with errno. Pays nothing owed, allocates nothing and is not
// instrumented: safe in a child before its exec that shares its parent's
// memory.
int zu_writev_all(int fd, struct iovec *part, int count);
// len bytes of buf owed to fd. The memory stays the caller's and must not
// change until the bytes are paid. Whatever was owed before is paid first.
void zu_write_owe(int fd, const void *buf, size_t len);
// One more `piece` (len bytes, the caller's constant) owed to fd, for the
// line read that comes next: that read leaves the pieces owed (it pays
// only owed bytes), so that a run of reads each owing the same piece pays
// them in one write. Owed after any owed bytes; a different piece or
// descriptor pays what was owed first. `count` owes it that many times at
// once, for a read that takes that many lines (none: nothing changes).
void zu_write_owe_piece(int fd, const char *piece, size_t len, size_t count = 1);
// Pays everything owed: 0 when nothing was owed or every byte went out, -1
// (errno set) otherwise. Allocates nothing, so that it may run while an
// allocation failure unwinds.
int zu_write_owed();
// What a read of input pays, before it reads (zu_reader_line calls it).
void zu_write_owed_before_read();
// open(2), after what is owed has gone out: an open can wait (a fifo) or
// empty a file that owed output goes to. One attempt; errno is the open's.
int zu_open(const char *path, int flags, mode_t mode);

// visible: the form in which a name is shown on a terminal or in a message
// (zu_visible.cpp, which gives the forms): C0 controls and DEL as ^X, C1
// controls (bytes 0x80-0x9f, or UTF-8 C2 80 - C2 9F) as M-^X, every other
// byte and valid UTF-8 character as itself. Plain code without allocation,
// not instrumented: safe in a child before its exec that shares its
// parent's memory. zu_visible_len: the length of the form of s[0, len)
// (len itself when nothing in it changes). zu_visible_put: as much of the
// form as fits in `room` bytes of dst, never part of one character's form;
// returns the bytes written, and in *taken the bytes of s they show.
size_t zu_visible_len(const char *s, size_t len);
size_t zu_visible_put(char *dst, size_t room, const char *s, size_t len, size_t *taken);

// printf: formatted output with no buffer kept between calls; each call's
// bytes go out through a t_zu_out of its own (zu_printf to descriptor 1,
// zu_eprintf to descriptor 2, zu_vdprintf to fd). The counts are the bytes a
// call asked to write, whatever write reported.
int zu_printf(const char *format, ...);
int zu_eprintf(const char *format, ...);
int zu_vdprintf(int fd, const char *format, va_list list);
int zu_skipflag(const char *format);
int zu_isarg(char c);

// linereader: the lines of a descriptor, or of a text, each exactly the
// bytes up to the next line feed: no editing, no decoding; a NUL byte is
// dropped. Other readers may share the descriptor (programs started on the
// same input), so the reader never keeps a byte that they could need: from
// a descriptor whose offset cannot move (a pipe, a terminal) it reads one
// byte at a time; from a seekable one it reads ZU_READER_BLOCK bytes at a
// time and can give back what lies past the consumed bytes
// (zu_reader_give_back) before anything else reads from the same open file.
//
// buf[pos, len) holds bytes read and not yet consumed. The buffer (size
// bytes) is not cleared beforehand: a short input touches only the memory
// its reads fill. Each read asks for `block` bytes: the first one
// ZU_READER_BLOCK_FIRST, a block consumed to its end doubles the next one up
// to `most` (ZU_READER_BLOCK, or 1 from a pipe), and every give-back halves
// it, down to ZU_READER_BLOCK_LEAST; the buffer grows with it. So a long
// script costs few reads, a short one makes korvat's heap no larger than
// it needs, and a script that starts a program on every line reads a small
// block before each of them, not 64 KiB that it gives back at once (the
// copy of what is given back would grow with the script).
constexpr size_t ZU_READER_BLOCK = 65536;
constexpr size_t ZU_READER_BLOCK_FIRST = 4096;
constexpr size_t ZU_READER_BLOCK_LEAST = 1024;
struct s_reader {
    int fd;
    bool seekable;
    zu_str buf;
    size_t size;
    size_t block;
    size_t most;
    size_t pos;
    size_t len;
    // called with after_read_arg after every read of fd, whatever it gave;
    // may be null. The reader's user acts there on what signal handlers
    // noted while the reader waited: the line being read goes on unchanged.
    void (*after_read)(void *arg);
    void *after_read_arg;
    // the errno of a read error; once set, the reader reads no more
    int error;
    // after a line that could not be held: whether its bytes had the
    // here-document operator (ZU_READER_HEREDOC_OP)
    bool lost_heredoc;
};
// The interpreter's here-document operator, looked for in a line that could
// not be held (NUL bytes left out, quotes not weighed): two bytes. The
// interpreter's table of operators checks that it is its own.
constexpr char ZU_READER_HEREDOC_OP[] = "<<";
using t_reader = s_reader;

enum e_read {
    READ_LINE,  // a line, without its line feed
    READ_END,   // end of input before any byte
    READ_ERROR, // the input could not be read (error holds why); a line it
                // cut short is dropped
};

// A reader of `fd` with nothing buffered; seekable when fd's offset can be
// moved. `fd` stays the caller's; `after_read` is called with `arg`.
// std::bad_alloc when the buffer cannot be had, as for the two below.
void zu_reader_init(t_reader &rd, int fd, void (*after_read)(void *), void *arg = nullptr);
// A reader of a descriptor that no other reader shares (a script file): it
// reads blocks whatever the descriptor is, and never gives anything back.
void zu_reader_init_private(t_reader &rd, int fd);
// A reader of `text` (copied), held whole from the start.
void zu_reader_init_text(t_reader &rd, std::string_view text);
// Takes the next line into `line`, whole, once what is owed for a read has
// gone out (zu_write_owed_before_read). A read interrupted by a signal is
// made again, and a descriptor that another reader left non-blocking is made
// blocking again (or waited on). A line that cannot be held in memory is
// still consumed to its end before std::bad_alloc reaches the caller, so no
// rest of it becomes a line; lost_heredoc then tells whether it had the
// here-document operator.
e_read zu_reader_line(t_reader &rd, std::string &line);
// For a caller that takes many lines at a time: the whole lines buffered
// past the consumed bytes, each with its line feed, as one span of the
// buffer, up to the last line feed before the buffer's end or before the
// first line that holds a NUL byte (that line and what follows are left to
// zu_reader_line, which drops the byte). Empty when no such line is
// buffered. Reads nothing and consumes nothing; the span is valid until the
// reader is next used.
std::string_view zu_reader_lines(const t_reader &rd);
// Consumes the first n bytes of what zu_reader_lines gave (n ends a line),
// once what is owed for a read has gone out, as zu_reader_line does when it
// finds its line in the buffer.
void zu_reader_take(t_reader &rd, size_t n);
// Gives the bytes read past the consumed ones back to the open file (its
// offset then stands right after the last consumed byte); when the offset
// cannot be moved they stay with the reader. Called before another reader
// of the same input (a program) may start.
void zu_reader_give_back(t_reader &rd);
// Makes `fd` blocking again after another user of it left O_NONBLOCK set.
// False when it was not non-blocking or cannot be changed.
bool zu_clear_nonblock(int fd);

#endif
