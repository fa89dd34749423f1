#ifndef KORVAT_ENV_H
#define KORVAT_ENV_H

#include <cstddef>
#include <optional>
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

// The environment list: entries in ascending zu_strcmp order of their keys,
// a new name before an existing equal one.
using t_envlist = std::vector<t_env>;

// env1: insertion, lookup, update, creation, start-up
t_envlist init_env(char **env);
void add_sort(t_envlist &head, t_env var);
const std::string *get_value_by_key(std::string_view key, const t_envlist &head);
int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head);
int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head);
// the binary search under the functions above: the index of the first entry
// whose key is not smaller than key (env_lower_bound), of the first entry
// named key (env_find); head.size() when there is none
size_t env_lower_bound(const t_envlist &head, const char *key);
size_t env_find(const t_envlist &head, std::string_view key);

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
