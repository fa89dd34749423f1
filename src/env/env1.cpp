#include <utility>

#include "env/env.h"
#include "libzux/libzux.h"

namespace {
// The entry behind a list position, writable. The list only orders by key, so
// changing the value or the original flag of an entry in place keeps the order
// intact; the key is never changed through this.
t_env &writable(t_envlist::const_iterator it) {
    return const_cast<t_env &>(*it);
}
} // namespace

// Equal to the sign of zu_strcmp over the two keys as zero-terminated strings
// (keys hold no zero byte).
int env_key_cmp(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;

    while (i < n && a[i] == b[i])
        i++;
    const int ca = i < a.size() ? static_cast<signed char>(a[i]) : 0;
    const int cb = i < b.size() ? static_cast<signed char>(b[i]) : 0;
    return ca - cb;
}

// Because a new name goes before an existing equal one, an entry found here
// with an equal key is the one that lookups and updates must see.
t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key) {
    return head.lower_bound(key);
}

t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key) {
    const auto it = head.lower_bound(key);

    if (it != head.end() && env_key_cmp(it->key, key) == 0)
        return it;
    return head.end();
}

t_envlist init_env(char **env) {
    t_envlist head;

    if (!env)
        return head;
    for (size_t i = 0; env[i]; i++) {
        if (zu_strchri(env[i], '=') < 0)
            continue;
        add_sort(head, t_env{get_key(env[i]), get_value(env[i]), true});
    }
    return head;
}

void add_sort(t_envlist &head, t_env var) {
    const auto at = head.lower_bound(std::string_view(var.key));

    // the hint is taken as is: the place just before the first entry that is
    // not smaller is a sorted place for var
    head.insert(at, std::move(var));
}

const std::string *get_value_by_key(std::string_view key, const t_envlist &head) {
    const auto it = env_find(head, key);

    if (it == head.end() || !it->value)
        return nullptr;
    return &*it->value;
}

int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head) {
    const auto it = env_find(head, key);

    if (it == head.end())
        return 1;
    writable(it).value = std::move(value);
    return 0;
}

int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head) {
    const auto at = head.lower_bound(std::string_view(key));

    if (at != head.end() && env_key_cmp(at->key, key) == 0)
        writable(at).value = std::move(value);
    else
        head.insert(at, t_env{std::move(key), std::move(value), false});
    return 0;
}
