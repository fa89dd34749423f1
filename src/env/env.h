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

// env1: insertion, lookup, update, creation, start-up
t_envlist init_env(char **env);
void add_sort(t_envlist &head, t_env var);
const std::string *get_value_by_key(std::string_view key, const t_envlist &head);
int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head);
int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head);
// the search under the functions above: the first entry whose key is not
// smaller than key (env_lower_bound), the first entry named key (env_find);
// head.end() when there is none
t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key);
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key);

// env2: the child's environment
std::vector<std::string> env_to_strs(const t_envlist &head);

// env3: start-up strings, removal, the name test
std::string get_key(const char *str);
std::string get_value(const char *str);
int get_index(const char *s, char c);
int delete_by_key(std::string_view key, t_envlist &head);
int possible_key(std::string_view key);

// env_fill: variable expansion
std::optional<std::string> zu_env_filler(const s_data &data, std::string_view str);

#endif
