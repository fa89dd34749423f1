#include <algorithm>
#include <utility>

#include "env/env.h"
#include "libzux/libzux.h"

// Index of the first entry whose key is not smaller than key in zu_strcmp
// order; head.size() when every key is smaller. Because a new name goes
// before an existing equal one, an entry found here with an equal key is the
// one that lookups, updates and removals must see.
size_t env_lower_bound(const t_envlist &head, const char *key) {
    auto it =
        std::lower_bound(head.begin(), head.end(), key, [](const t_env &entry, const char *k) {
            return zu_strcmp(entry.key.c_str(), k) < 0;
        });

    return static_cast<size_t>(it - head.begin());
}

// Index of the first entry named key, or head.size() when there is none.
size_t env_find(const t_envlist &head, std::string_view key) {
    const std::string k(key);
    const size_t i = env_lower_bound(head, k.c_str());

    if (i < head.size() && zu_strcmp(head[i].key.c_str(), k.c_str()) == 0)
        return i;
    return head.size();
}

// Builds the list from a null-terminated array of NAME=value strings; a null
// array gives an empty list. Strings without "=" are skipped. When a name
// occurs twice, the entry of the later string comes first.
t_envlist init_env(char **env) {
    t_envlist head;

    if (!env)
        return head;
    for (size_t i = 0; env[i]; i++) {
        if (zu_strchri(env[i], '=') < 0)
            continue;
        head.push_back(t_env{get_key(env[i]), get_value(env[i]), true});
    }
    // Reversed and then sorted stably: equal names end up latest first,
    // exactly as if each string had been inserted with add_sort in turn.
    std::reverse(head.begin(), head.end());
    std::stable_sort(head.begin(), head.end(), [](const t_env &a, const t_env &b) {
        return zu_strcmp(a.key.c_str(), b.key.c_str()) < 0;
    });
    return head;
}

// Inserts var at its sorted place, before any entry with an equal name.
void add_sort(t_envlist &head, t_env var) {
    const size_t i = env_lower_bound(head, var.key.c_str());

    head.insert(head.begin() + static_cast<std::ptrdiff_t>(i), std::move(var));
}

// The value of the first entry named key; null when there is no such entry
// or when it has no value. Borrowed: valid until the list is next edited.
const std::string *get_value_by_key(std::string_view key, const t_envlist &head) {
    const size_t i = env_find(head, key);

    if (i == head.size() || !head[i].value)
        return nullptr;
    return &*head[i].value;
}

// Replaces the value of the first entry named key and returns 0; returns 1
// and changes nothing when there is none. original is left as it was.
int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head) {
    const size_t i = env_find(head, key);

    if (i == head.size())
        return 1;
    head[i].value = std::move(value);
    return 0;
}

// Sets the value of the first entry named key, or inserts a new entry with
// original false when there is none. Always 0: an allocation failure is a
// std::bad_alloc that leaves the list as it was.
int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head) {
    const size_t i = env_lower_bound(head, key.c_str());

    if (i < head.size() && zu_strcmp(head[i].key.c_str(), key.c_str()) == 0)
        head[i].value = std::move(value);
    else
        head.insert(head.begin() + static_cast<std::ptrdiff_t>(i),
                    t_env{std::move(key), std::move(value), false});
    return 0;
}
