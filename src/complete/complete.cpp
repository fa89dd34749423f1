// Completion of command names, variable names and file names, quoting what
// it inserts the way korvat reads it.

#include "complete/complete.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "data/owners.h"
#include "editing/readline_api.h"
#include "execution/builtin_table.h"
#include "input/input.h"
#include "libzux/libzux.h"
#include "utils/lexer.h"
#include "utils/utils.h"

namespace {

// Outside quotes the blank and the bytes of korvat's operators (the lexer's
// table) end a word, and only they do.
bool is_word_break(char c) {
    return c == ' ' || zu_is_operator_byte(c);
}
// The same bytes, for readline: the blank, then each operator's byte once.
struct s_word_breaks {
    char bytes[OP_NONE + 2];
};
constexpr s_word_breaks make_word_breaks() {
    s_word_breaks breaks{};
    size_t n = 0;

    breaks.bytes[n++] = ' ';
    for (const std::string_view op : k_operator_text) {
        bool seen = false;
        for (size_t i = 0; i < n; i++)
            seen = seen || breaks.bytes[i] == op[0];
        if (!seen)
            breaks.bytes[n++] = op[0];
    }
    return breaks;
}
constexpr s_word_breaks k_word_breaks = make_word_breaks();
// The quotes readline looks for when it finds the word to complete.
const char k_quote_chars[] = "\"'";
// The quote that the word being completed was opened with at the prompt (0
// for none), noted when its completion starts.
char g_word_quote;
// Every byte but NUL: readline then hands every match to quote_match, which
// alone decides whether the name needs quotes.
char g_every_byte[256];

bool is_control(char c) {
    return static_cast<unsigned char>(c) < 32 || c == 127;
}

// The quote that byte c needs: the single quote for what double quotes do
// not hold as itself (" and $), the double quote for what single quotes do
// not hold ('), '*' for a blank, an operator or a control byte (either quote
// holds it), 0 for a byte that needs none.
char quote_needed(char c) {
    if (!zu_quote_holds(QUOTE_DOUBLE, c))
        return zu_quote_char(QUOTE_SINGLE);
    if (!zu_quote_holds(QUOTE_SINGLE, c))
        return zu_quote_char(QUOTE_DOUBLE);
    if (is_word_break(c) || is_control(c))
        return '*';
    return 0;
}

// rl_filename_quoting_function. The replacement starts with the quote typed
// at the start of the word, so readline replaces that quote with it; a whole
// name comes back closed, so readline must not close it once more.
char *quote_match(char *text, int match_type, char *quote_pointer) {
    char typed = quote_pointer && *quote_pointer ? *quote_pointer : g_word_quote;
    bool whole = match_type == SINGLE_MATCH;
    char last = 0;

    try {
        std::string out = zu_quote_name(text, typed, whole, last);
        if (whole)
            *rl.completion_suppress_quote = 1;
        return zu_strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// rl_filename_dequoting_function: the name a (partial) word stands for;
// `quote_char` is the quote the word was opened with before `text`.
char *unquote_match(char *text, int quote_char) {
    try {
        return zu_strdup(zu_unquote_word(text, static_cast<char>(quote_char)).c_str());
    } catch (const std::bad_alloc &) {
        return zu_strdup(text);
    }
}

// The quote that the word `text` was opened with: the one readline found
// open before it or, when readline took the word with its quotes
// (choose_quote_chars), the quote that begins it if that is still open at
// its end, which is when no quote of its kind follows it. 0 for none.
char word_quote(const char *text) {
    if (*rl.completion_quote_character)
        return static_cast<char>(*rl.completion_quote_character);
    if (!zu_is_quote(text[0]) || std::strchr(text + 1, text[0]))
        return 0;
    return text[0];
}

// rl_completion_entry_function: readline's file-name completion of the name
// the word stands for, with a leading ~ expanded (korvat has no ~, so the
// word must name the file as it stands), leaving out every name that holds
// a line feed: no quote keeps that from ending the line, so such a name is
// never offered.
char *complete_name(const char *text, int state) {
    // the name being completed, made on the first call of a completion
    static std::string name;

    try {
        if (state == 0) {
            g_word_quote = word_quote(text);
            name = zu_unquote_word(text, static_cast<char>(*rl.completion_quote_character));
            if (name.starts_with('~')) {
                zu_str expanded(rl.tilde_expand_word(name.c_str()));
                if (expanded)
                    name = expanded.get();
            }
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // the name has no quotes left: readline must not take any away
    const int found_quote = *rl.completion_found_quote;
    *rl.completion_found_quote = 0;
    zu_str match;
    do {
        match.reset(rl.filename_completion_function(name.c_str(), state));
        state = 1;
    } while (match && std::strchr(match.get(), '\n'));
    *rl.completion_found_quote = found_quote;
    return match.release();
}

// rl_char_is_quoted_p: a blank or an operator inside quotes does not end the
// word being completed.
int quoted_at(char *line, int index) {
    return zu_in_quotes(line, index);
}

// rl_completion_word_break_hook, called before readline finds the word to
// complete. readline's own search for the quote open at the point takes a
// backslash for an escape, which korvat's lines do not have: where one
// stands before the point, readline would see a quote open where korvat
// sees none, or the other way round. It is then given no quotes to look
// for, and takes the word back to the last blank or operator that korvat's
// quote state leaves outside quotes (quoted_at); the word then keeps the
// quote it may begin with.
char *choose_quote_chars() {
    const bool backslash = *rl.point > 0 && std::memchr(*rl.line_buffer, '\\', *rl.point);

    *rl.completer_quote_characters = backslash ? "" : k_quote_chars;
    return nullptr;
}

// The variable list that completion reads, handed over by
// zu_setup_completion (the interpreter's own, which outlives readline).
const t_envlist *g_env;

// What the Tab being answered completes, for the hooks that readline calls
// after complete_word has chosen.
enum class e_kind { file, command, variable };
e_kind g_kind = e_kind::file;
// The matches of the command or variable completion being answered: the
// names with their folders, sorted by name, and the variable references.
t_command_names g_commands;
std::vector<std::string> g_references;

// rl_compentry_func_t over g_commands: their names, one a call.
char *next_command(const char *, int state) {
    static size_t next;

    if (state == 0)
        next = 0;
    return next < g_commands.names.size() ? zu_strdup(g_commands.names[next++].name.c_str())
                                          : nullptr;
}

// rl_compentry_func_t over g_references, one a call.
char *next_reference(const char *, int state) {
    static size_t next;

    if (state == 0)
        next = 0;
    return next < g_references.size() ? zu_strdup(g_references[next++].c_str()) : nullptr;
}

// rl_filename_stat_hook, asked which file a match is before readline puts
// '/' (a folder) or a blank after a whole name, and for the listing's
// colours and visible-stats marks: for a command's name the program korvat
// would run, none for a builtin (the current directory's files, which
// readline would look at, have nothing to do with it). File names are left
// alone. (The listing's '/' after a folder's name, mark-directories, looks
// at the name itself, as bash's does: a folder of the current directory
// that shares a program's name marks it there.)
int program_of(char **name) {
    if (g_kind != e_kind::command || !name || !*name)
        return 0;
    const std::string_view wanted(*name);
    const std::vector<t_command_name> &names = g_commands.names;
    const auto at = std::lower_bound(
        names.begin(), names.end(), wanted,
        [](const t_command_name &known, std::string_view n) { return known.name < n; });
    char *path;
    try {
        path = zu_strdup(at != names.end() && at->name == wanted
                             ? zu_command_path(g_commands, *at).c_str()
                             : "");
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (!path)
        return 0;
    std::free(*name);
    *name = path;
    return 1;
}

// Whether a completion must give up: a signal came that readline will act
// on once it has control again (a window's new size changes nothing here),
// or korvat's own handler noted a Ctrl-C.
bool signal_came() {
    const int sig = rl.pending_signal();
    return (sig != 0 && sig != SIGWINCH) || zu_keys().interrupt.load() != 0;
}

// The bytes that may follow a $ in a reference that names a variable.
bool is_name_byte(char c) {
    return !is_word_break(c) && !zu_is_quote(c) && c != '$' && !is_control(c);
}

// rl_attempted_completion_function: what the word from `start` completes
// to. File names are readline's default (complete_name, reached by
// returning null), also for a $ word that names no variable; commands are
// answered here, and never fall back to file names (a file of the current
// directory is not what korvat runs).
char **complete_word(const char *text, int start, int) {
    g_kind = e_kind::file;
    *rl.attempted_completion_over = 0;
    try {
        const char open = static_cast<char>(*rl.completion_quote_character);
        if (text[0] == '$' && open != zu_quote_char(QUOTE_SINGLE) &&
            std::all_of(text + 1, text + std::strlen(text), is_name_byte)) {
            g_references.clear();
            for (std::string &name : zu_variable_names(*g_env, text + 1))
                g_references.push_back("$" + name);
            // no such variable: perhaps a file of that name
            if (g_references.empty())
                return nullptr;
            g_kind = e_kind::variable;
            *rl.attempted_completion_over = 1;
            return rl.completion_matches(text, next_reference);
        }
        // the word begins at its opening quote, which readline left out
        const size_t word_start = static_cast<size_t>(start) - (open && start > 0 ? 1 : 0);
        const std::string name = zu_unquote_word(text, open);
        if (name.find('/') != std::string::npos || name.starts_with('~') ||
            zu_word_place(std::string_view(*rl.line_buffer, word_start), word_start) !=
                e_word_place::command)
            return nullptr;
        g_word_quote = word_quote(text);
        g_commands = zu_command_names(get_value_by_key("PATH", *g_env), name, signal_came);
        g_kind = e_kind::command;
        *rl.attempted_completion_over = 1;
        // quoted and listed as file names are
        *rl.filename_completion_desired = 1;
        return rl.completion_matches(text, next_command);
    } catch (const std::bad_alloc &) {
        *rl.attempted_completion_over = 1;
        return nullptr;
    }
}

// One look through PATH for zu_command_names.
struct s_path_scan {
    std::string_view prefix;
    bool (*stop)() = nullptr;
    // the names whose program is settled: a builtin, or the first DIR/NAME
    // that may be executed
    std::unordered_set<std::string> taken;
    // the folders read so far, by device and inode
    std::vector<std::pair<dev_t, ino_t>> seen;
    t_command_names found;
    // what one getdents64 call fills
    std::vector<char> entries = std::vector<char>(size_t{64} * 1024);
};
using t_path_scan = s_path_scan;

// Reads one folder of PATH into `scan`: the entries that start with the
// prefix and whose names no earlier folder took. A folder met before (the
// same named twice, or through a link) is not read again. False when the
// scan's stop said so.
bool read_folder(const std::string &folder, t_path_scan &scan) {
    const zu_fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;

    if (dir.fd == -1)
        return true;
    if (fstat(dir.fd, &st) == 0) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(scan.seen.begin(), scan.seen.end(), id) != scan.seen.end())
            return true;
        scan.seen.push_back(id);
    }
    const size_t index = scan.found.folders.size();
    scan.found.folders.push_back(folder);
    std::string name;
    for (;;) {
        const ssize_t got = getdents64(dir.fd, scan.entries.data(), scan.entries.size());
        // an interrupted read leaves the folder's offset where it was
        if (got == -1 && errno == EINTR) {
            if (scan.stop && scan.stop())
                return false;
            continue;
        }
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(scan.entries.data() + at);
            at += entry->d_reclen;
            const std::string_view n(entry->d_name);
            // a name that starts with '.' is a path to korvat, never looked up
            if (!n.starts_with(scan.prefix) || n.starts_with('.') || n.find('\n') != n.npos)
                continue;
            if (scan.stop && scan.stop())
                return false;
            name.assign(n);
            if (scan.taken.contains(name) || faccessat(dir.fd, entry->d_name, X_OK, 0) != 0)
                continue;
            scan.taken.insert(name);
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                regular = fstatat(dir.fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            if (regular)
                scan.found.names.push_back(t_command_name{name, index});
        }
    }
    return true;
}

} // namespace

// The tokens before `start`, cut as the line is typed (LEX_RAW): a pipe, or
// a run of pipes, makes the next word a command's first; any other operator
// (or run of an operator byte) makes it a redirection's target, which is no
// word of the command.
e_word_place zu_word_place(std::string_view line, size_t start) {
    const std::string_view before = line.substr(0, std::min(start, line.size()));
    t_lexer lx = zu_lexer(before, LEX_RAW);
    t_token tok;
    // whether the next word is a command's first, and whether it is the
    // target of a redirection
    bool command_next = true;
    bool target_next = false;
    bool in_word = false;

    while (zu_lex_next(lx, tok)) {
        in_word = tok.kind == TOKEN_WORD && tok.end == before.size();
        if (tok.kind == TOKEN_WORD) {
            if (target_next)
                target_next = false;
            else
                command_next = false;
        } else if (before[tok.begin] == k_pipe) {
            command_next = true;
            target_next = false;
        } else {
            target_next = true;
        }
    }
    // a word that began before `start` is not the one asked about
    return !in_word && command_next && !target_next ? e_word_place::command : e_word_place::other;
}

t_command_names zu_command_names(std::optional<std::string_view> path, std::string_view prefix,
                                 bool (*stop)()) {
    t_path_scan scan;

    scan.prefix = prefix;
    scan.stop = stop;

    for (size_t i = 0; i < g_builtin_count; ++i) {
        const std::string_view name = g_builtin_table[i].name;
        if (name.starts_with(prefix)) {
            scan.taken.emplace(name);
            scan.found.names.push_back(t_command_name{std::string(name), k_builtin});
        }
    }
    std::string folder;
    const bool stopped = path && zu_path_folders(*path, [&](std::string_view piece) {
                             folder.assign(piece);
                             return (stop && stop()) || !read_folder(folder, scan);
                         });
    if (stopped)
        return {};
    std::sort(scan.found.names.begin(), scan.found.names.end(),
              [](const t_command_name &a, const t_command_name &b) { return a.name < b.name; });
    return std::move(scan.found);
}

std::string zu_command_path(const t_command_names &found, const t_command_name &name) {
    if (name.folder == k_builtin)
        return std::string();
    return found.folders[name.folder] + "/" + name.name;
}

std::vector<std::string> zu_variable_names(const t_envlist &env, std::string_view prefix) {
    std::vector<std::string> names;

    for (const t_env_entry var : env) {
        const std::string_view key = var.key;
        if (!key.starts_with(prefix) || key.empty() || key[0] == '?' ||
            !std::all_of(key.begin(), key.end(), is_name_byte))
            continue;
        // a name met twice (from start-up) comes twice in a row
        if (names.empty() || names.back() != key)
            names.emplace_back(key);
    }
    return names;
}

std::string zu_quote_name(const std::string &name, char typed, bool whole, char &last) {
    bool needs = false;
    char quote = typed;

    for (char c : name) {
        char need = quote_needed(c);
        needs = needs || need != 0;
        if (!quote && zu_is_quote(need))
            quote = need;
    }
    if (!typed && !needs) {
        last = 0;
        return name;
    }
    if (!quote)
        quote = '"';
    std::string out(1, quote);
    for (char c : name) {
        char need = quote_needed(c);
        if (zu_is_quote(need) && need != quote) {
            if (!whole)
                break;
            out += quote;
            out += need;
            quote = need;
        }
        out += c;
    }
    if (whole)
        out += quote;
    last = quote;
    return out;
}

// The word as korvat reads it once it is whole: its opening quote put back
// before it, the quote left open at its end closed, and every pair removed.
std::string zu_unquote_word(const std::string &word, char open) {
    std::string text;

    if (zu_is_quote(open))
        text.push_back(open);
    text.append(word);
    const e_quote left = zu_quote_state_after(text);
    if (left != QUOTE_NONE)
        text.push_back(zu_quote_char(left));
    return zu_word_bytes(text);
}

bool zu_in_quotes(const char *line, int index) {
    return index > 0 && zu_is_in_quote(line, static_cast<size_t>(index)) != 0;
}

void zu_setup_completion(const t_envlist &env) {
    g_env = &env;
    for (int i = 1; i < 256; i++)
        g_every_byte[i - 1] = (char)i;
    g_every_byte[255] = '\0';
    *rl.completer_word_break_characters = k_word_breaks.bytes;
    *rl.completer_quote_characters = k_quote_chars;
    *rl.completion_word_break_hook = choose_quote_chars;
    *rl.filename_quote_characters = g_every_byte;
    *rl.filename_quoting_function = quote_match;
    *rl.filename_dequoting_function = unquote_match;
    *rl.char_is_quoted_p = quoted_at;
    *rl.completion_entry_function = complete_name;
    *rl.attempted_completion_function = complete_word;
    *rl.filename_stat_hook = program_of;
}
