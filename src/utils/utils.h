#ifndef KORVAT_UTILS_H
#define KORVAT_UTILS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "utils/quote.h"

// The split and the quote removal of a prepared line as text utilities.
// Nothing in korvat calls these three: a line's pieces and words come from
// the lexer's tokens (parse/plan.h). They stay as the named interface, views
// over the lexer, and the unit tests and the text_stages fuzz target hold
// them to the step-by-step reference.
//
// The pieces of s between separators (c outside quotes): every maximal
// non-empty stretch, kept with its quotes and blanks; zu_seglen_quoted
// counts them. The lexer's stretches (utils/lexer.h), as strings.
std::vector<std::string> zu_split_quoted(std::string_view s, char c);
size_t zu_seglen_quoted(std::string_view str, char c);
// Removes every pair of matching quotes in place and returns str; an opening
// quote without a partner stays, with all that follows it (zu_unquote).
std::string &zu_quote_remover(std::string &str);
// A negative shift drops that many leading characters (at most all); a shift
// of 0 or more changes nothing.
void zu_strshift(std::string &str, int shift);
// A new string: str with [start, stop) replaced by fill; the caller
// guarantees start <= stop <= str.size().
std::string zu_strreplace(std::string_view str, std::string_view fill, size_t start, size_t stop);
// Copies exactly n bytes, zero bytes included, adds no terminator; returns n.
size_t zu_strncpy(char *dst, const char *src, size_t n);
// The index of the first c in str, or -1; the zero byte is never found.
ssize_t zu_strnchr(std::string_view str, char c);
// Whether str is empty or holds only spaces.
bool zu_str_is_empty(std::string_view str);

// A name (a file, a directory, a command, an argument) as a message or the
// prompt at a terminal shows it: its control characters in the visible
// form of libzux's zu_visible_put (^[ for ESC, M-^[ for CSI), everything
// else unchanged; a name without control characters comes back as it is.
std::string zu_visible(std::string_view name);

// descriptor slots (utils/fd). zu_add_fd puts a pipe end into slot 0 when it
// is free, else into slot 1. zu_closer closes the descriptors above 2 of a
// pair and sets those slots to -1; a standard descriptor is never closed
// through a slot.
void zu_add_fd(int *fds, int fd);
void zu_closer(int *fds);

// program lookup (utils/zu_get_executable). Messages go to descriptor 2;
// every command searches anew. `path` is the value of PATH, borrowed
// (std::nullopt when PATH is not set or has no value); the caller reads it
// from the environment list.

// The folders that the PATH value `path` names, in order: its non-empty
// pieces between ':' (an empty piece never stands for the current
// directory), each as written. `each(piece)` is called on them in turn
// until it returns true; the result is whether one did. The lookup and the
// completion of command names both walk PATH with it.
template <class F>
bool zu_path_folders(std::string_view path, F &&each) {
    size_t start = 0;

    while (start < path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start && each(path.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// Why a command did not start, and the exit code that leaves at its place in
// the wait walk (zu_start_failure_code): not found 127; found but may not be
// run, or its start failed, 126; START_OK 0.
enum e_no_start { START_OK, START_NOT_FOUND, START_CANNOT_RUN, START_EXEC_FAILED };
int zu_start_failure_code(e_no_start why);

// A lookup's program path, or nullopt and why there is none.
struct s_lookup {
    std::optional<std::string> path;
    e_no_start why;
};
using t_lookup = s_lookup;

// The program to run for a command name (quotes removed). A name starting
// with '.' or '/' is a path (zu_get_executable_with_path); any other name,
// one holding a '/' further on too, is searched for in PATH
// (zu_get_executable_without_path). No program: the message written, the
// reason in `why`.
t_lookup zu_find_executable(std::optional<std::string_view> path, const std::string &name);
// zu_find_executable's path alone.
std::optional<std::string> zu_get_executable(std::optional<std::string_view> path,
                                             const std::string &name);
// The name itself when something exists under it and may be executed (a
// searchable directory passes too); else nullopt after "korvat: NAME bash:
// No such file or directery\n" (nothing there) or "korvat: NAME: permission
// denied\n".
std::optional<std::string> zu_get_executable_with_path(const std::string &name);
// The first DIR/NAME over the non-empty pieces of path, in order, that may be
// executed. A directory is used as written (a trailing '/' gives "//"); an
// empty piece never means the current directory; the empty name names no
// program. Else nullopt after "korvat: NAME: command not found\n", also
// when PATH is not set (path std::nullopt).
std::optional<std::string> zu_get_executable_without_path(std::optional<std::string_view> path,
                                                          const std::string &name);

// numeric test of exit's argument (utils/zu_atoi_check): leading white
// space, one optional sign, then decimal digits to the end.
enum class e_numeric {
    numeric,      // blanks alone too
    not_numeric,  // empty, a lone sign, anything after the digits
    out_of_range, // the value passes 2147483647, whatever the sign
};
e_numeric zu_atoi_check(const char *nptr);

#endif
