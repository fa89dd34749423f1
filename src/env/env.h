#ifndef KORVAT_ENV_H
#define KORVAT_ENV_H

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct s_data;

// One variable. A value of std::nullopt means "declared by export without a
// value", which is not the same as the empty value.
struct s_env {
    std::string key;
    std::optional<std::string> value;
    bool original;
};
using t_env = s_env;

// zu_strcmp's order of two keys (bytes compared as signed char, the end of a
// key as the zero byte): negative, zero or positive.
int env_key_cmp(std::string_view a, std::string_view b);

// The order of the list, by key alone; also compares an entry with a bare key.
struct s_env_order {
    using is_transparent = void;
    bool operator()(const s_env &a, const s_env &b) const { return env_key_cmp(a.key, b.key) < 0; }
    bool operator()(const s_env &a, std::string_view b) const { return env_key_cmp(a.key, b) < 0; }
    bool operator()(std::string_view a, const s_env &b) const { return env_key_cmp(a, b.key) < 0; }
};

// The environment list: iterated in ascending zu_strcmp order of the keys,
// a new name before an existing equal one (equal names come only from
// start-up and add_sort). Insertion, lookup and removal are logarithmic.
using t_envlist = std::multiset<t_env, s_env_order>;

// env1: insertion, lookup, update, creation, start-up. Every lookup sees the
// first entry of a name. An allocation failure is a std::bad_alloc that
// leaves the list as it was.

// The list from a null-terminated array of NAME=value strings (null: empty),
// every entry original; strings without '=' are skipped; of a name given
// twice the later string's entry comes first.
t_envlist init_env(char **env);
// Inserts var at its sorted place, before any entry with an equal name.
void add_sort(t_envlist &head, t_env var);
// The value of the first entry named key; null when there is none or it has
// no value. Borrowed: valid until that entry is next edited or removed.
const std::string *get_value_by_key(std::string_view key, const t_envlist &head);
// Replaces the first entry's value (original unchanged): 0; 1 and nothing
// changed when there is no such entry.
int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head);
// Sets the first entry's value, or inserts a new entry with original false.
// Always 0.
int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head);
// the search under the functions above: the first entry whose key is not
// smaller than key (env_lower_bound), the first entry named key (env_find);
// head.end() when there is none
t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key);
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key);

// env2: the child's environment: NAME=value for each entry that has a value,
// in list order; entries declared without a value are left out.
std::vector<std::string> env_to_strs(const t_envlist &head);

// env3: start-up strings, removal, the name test
// The bytes of a start-up string before its first '=' (all of it without
// one), and those after it (empty without one).
std::string get_key(const char *str);
std::string get_value(const char *str);
// Index of the first c in s, or -1 (also for the zero byte).
int get_index(const char *s, char c);
// Removes every entry named key (a name can occur twice from start-up): 0;
// 1 and the list unchanged when there is none.
int delete_by_key(std::string_view key, t_envlist &head);
// The name test of export and unset: 0 invalid, 1 a valid name (ASCII
// letters, digits and '_', not starting with a digit), 2 a valid name
// followed by one '+' ("+" alone too).
int possible_key(std::string_view key);

// env_fill: variable expansion. str with every reference ($NAME, $?, $$)
// outside single quotes, or right after another reference, replaced (an
// unset name by nothing, a lone $ by itself); a value is not expanded again,
// and its quotes count for the quote state of what follows.
// std::nullopt when $? is met while there is no exit-code text (no message).
std::optional<std::string> zu_env_filler(const s_data &data, std::string_view str);

#endif
