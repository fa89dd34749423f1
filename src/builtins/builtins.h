#ifndef KORVAT_BUILTINS_H
#define KORVAT_BUILTINS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "env/env.h"

// Each builtin gets the arguments after its name and writes its normal
// output to fd; the result is its status.
using t_args = std::span<const std::string>;

// The builtins' output goes out through these. builtin_write writes all of
// `text` to fd: 0, or 1 after "korvat: NAME: write error: REASON\n" on
// descriptor 2 (that message may fail silently). builtin_write_some writes
// a listing only once it holds BUILTIN_WRITE_PIECE bytes and empties it
// then, so that a long listing goes out in a few writes without being held
// whole; 0 while nothing failed. builtin_listing: an empty listing with room
// for a piece and an ordinary entry after it, so that it is made once and
// does not grow on the way.
constexpr size_t BUILTIN_WRITE_PIECE = 65536;
int builtin_write(const char *name, int fd, std::string_view text);
int builtin_write_some(const char *name, int fd, std::string &listing);
std::string builtin_listing();

// The current directory, of any length, or nullopt after "Error getcwd\n"
// on fd (removed or unreadable).
std::optional<std::string> get_pwd(int fd);

// The directory's text and its watch (pwd_watch.cpp, which says when the
// text is read again). zu_pwd_text: the current directory, of any length,
// held until the next call; null after "Error getcwd\n" on fd. Without
// zu_pwd_watch_start (a script) every call reads it with getcwd; after it
// (the prompt mode) a notice on each folder above the directory lets calls
// skip getcwd while nothing has changed; not when korvat started with SIGIO
// blocked, since it would never hear a notice. zu_pwd_moved: the directory was
// changed (cd). zu_pwd_watch_end: korvat ends; the folders' descriptors
// are closed. zu_pwd_watch_signal: the handler of the notices' signal
// (SIGIO), which only notes that events came; async-signal-safe.
// zu_pwd_watch_local: whether a file system of this statfs type reports
// every change made to it (a local one; not a network or FUSE one).
const std::string *zu_pwd_text(int fd);
void zu_pwd_watch_start();
void zu_pwd_moved();
void zu_pwd_watch_end();
void zu_pwd_watch_signal(int sig);
bool zu_pwd_watch_local(long type);
// pwd: the current directory and a line feed on fd in one write; 1 when it
// cannot be read (the message on fd) or written.
int pwd(int fd);
// cd with exactly one argument, else 1 after a message on descriptor 2. An
// absolute path and "", "." and ".." go to chdir unchanged; any other path
// goes through make_move. HOME, "-" and "~" mean nothing special; the
// environment list is never touched.
int move_folder(t_args args, int fd);
// Enters the current directory joined with "/" and path (path alone when the
// joined name is too long); 1 after "No such file or directory\n" on
// descriptor 2, or when get_pwd failed (its message on fd).
int make_move(const std::string &path, int fd);
// The exit code that exit leaves: 0 to 255 from its one numeric argument (0
// without one), after "exit\n" on descriptor 1 unless `quiet` (a script's
// exit); or, after a message on descriptor 2, 1 for a non-numeric first
// argument or too many arguments, 2 for an argument out of the int range.
// The caller ends the interpreter in every case.
int zu_exit(t_args args, bool quiet);
// echo: each argument from its first non-white-space character (is_space),
// followed by a blank when another argument comes after it. Until an option
// word holding an 'n' has been seen, option words (check_argument) are
// dropped; seeing one drops the final line feed. Written in one piece; 1
// when it cannot be.
int echo(int fd, t_args strs);
// Whether echo prints str: false for an option word (only '-' and 'n', the
// empty word too), and one that holds an 'n' sets *check; true for any
// other word.
bool check_argument(const char *str, bool *check);
// Whether c is one of the six white-space characters that echo skips:
// space, \t, \n, \v, \f, \r.
bool is_space(char c);

// export: the listing (print_export) without arguments, else add_export for
// every argument in order; 1 when the listing cannot be written or at least
// one argument was refused.
int zu_export(t_envlist &env, t_args args, int fd);
// One "declare -x NAME" line per entry in list order, with ="value" when it
// has one; names and values end at their first zero byte. 1 when the listing
// cannot be written, which ends it.
int print_export(const t_envlist &env, int fd);
// One argument of export: NAME declares (an existing variable keeps its
// value), NAME=value and NAME+=value set. 0 when applied; 1 when refused, with
// its message on descriptor 2 and nothing stored.
int add_export(t_envlist &env, const std::string &arg);
// Splits an argument holding "=" into the name before the first "=" and the
// new value; for NAME+=text the '+' is dropped and the value is NAME's
// current value (if any) followed by text. 1 when the name is empty, else 0;
// the name is not checked further.
int set_key_value_export(const t_envlist &env, const std::string &arg, std::string &key,
                         std::string &value);
// unset: removes every variable of each name (a name can occur twice from
// start-up), whatever the name looks like. A name that matches nothing is reported on fd only when
// it is not a valid name (one ending in '+' counts as valid); 1 when a message was written.
int unset(t_envlist &env, t_args args, int fd);
// env: NAME=value lines of the start-up environment's variables with their
// current values, in list order; arguments are not looked at. Names and
// values end at their first zero byte. 1 when the listing cannot be written.
int print_env(const t_envlist &env, int fd);

#endif
