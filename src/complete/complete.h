#ifndef KORVAT_COMPLETE_H
#define KORVAT_COMPLETE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

// Completion at the prompt, by where the word stands:
// - a command's first word (at the start of the line or after a | outside
//   quotes; a redirection and its target are not words here) completes the
//   names of the builtins and of the programs that korvat would run through
//   PATH; one that holds a / or begins with ~ names a file, as below;
// - a word that begins with $ (outside single quotes) completes the names of
//   korvat's variables (or, when none has such a name, file names);
// - any other word completes file names.
// What goes into the line reads back as the name it completes: korvat has
// single and double quotes and no backslash escapes, so a name holding a
// blank, an operator, a quote or a control byte is written in quotes. A name
// that holds a line feed is never offered: inside quotes or not, a line feed
// would end the line. korvat has no ~ either: a word that begins with one is
// completed as the home folder it stands for, and that folder's path is what
// goes into the line.

// Installs the completion hooks into readline; call once before the first
// readline(). `env` is the interpreter's variable list, which completion
// reads (PATH, and the names for $) at each Tab; it must outlive readline's
// use. Matches and their display stay readline's file-name ones.
void zu_setup_completion(const t_envlist &env);

// What the word that begins at byte `start` of `line` is to korvat's parse:
// the first word of a command, or any other word (a later word, or the
// target of a redirection).
enum class e_word_place { command, other };
e_word_place zu_word_place(std::string_view line, size_t start);

// One program or builtin that a command's first word may complete to: its
// name and the PATH folder it runs from, an index into the folders of its
// lookup (k_builtin for a builtin).
inline constexpr size_t k_builtin = static_cast<size_t>(-1);
struct s_command_name {
    std::string name;
    size_t folder;
};
using t_command_name = s_command_name;
// What a lookup of command names found: the names, sorted, and the PATH
// folders they run from, each as PATH writes it.
struct s_command_names {
    std::vector<t_command_name> names;
    std::vector<std::string> folders;
};
using t_command_names = s_command_names;

// The builtins and the programs of `path` (the value of PATH, none when it
// is not set) whose name starts with `prefix`, each once, sorted by name:
// a name is what korvat runs for it, the builtin first, else the first
// DIR/NAME that may be executed over the non-empty pieces of PATH, which is
// offered only when it is a regular file (a folder that passes hides the
// same name further on, as it does for the lookup). Each folder is read
// once; a folder that cannot be read is passed over, and a name that holds
// a line feed, or starts with '.', is never offered. `stop` is asked
// between folders and names: when it says so, nothing is found.
t_command_names zu_command_names(std::optional<std::string_view> path, std::string_view prefix,
                                 bool (*stop)() = nullptr);
// The file that korvat runs for `name` of `found`: FOLDER/NAME, or the
// empty text for a builtin.
std::string zu_command_path(const t_command_names &found, const t_command_name &name);

// The names of the variables of `env` that start with `prefix`, each once,
// in the list's order: those that $NAME reads back as that name (no blank,
// quote, $, operator or control byte in them, and not "?").
std::vector<std::string> zu_variable_names(const t_envlist &env, std::string_view prefix);

// The text to insert for the completed (unquoted) name `name`. `typed` is
// the quote the word was opened with at the prompt (0 for none); the result
// starts with that quote, or else with the quote that the name needs, none
// when it needs none. `whole` closes the last quote (the name is complete);
// otherwise the result stops before the first character its quote cannot
// hold, so that the word stays open in one quote for the next Tab. `last`
// receives the quote the result ends in (0 for none).
std::string zu_quote_name(const std::string &name, char typed, bool whole, char &last);

// The name that the word `word` stands for: every pair of matching quotes
// removed, and an opening quote left without a partner dropped. `open` is
// the quote that the word is already inside when it begins (its opening
// quote stands before `word`), 0 for none.
std::string zu_unquote_word(const std::string &word, char open = 0);

// Whether byte `index` of `line` lies inside quotes, korvat's way: a quote
// opens a pair outside quotes, the same kind closes it.
bool zu_in_quotes(const char *line, int index);

#endif
