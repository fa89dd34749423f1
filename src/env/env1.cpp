#include <algorithm>
#include <cstring>
#include <utility>

#include "env/env_store.h"
#include "libzux/libzux.h"

t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key) {
    if (!head.store)
        return head.end();
    env_view_refresh(*head.store);
    const std::vector<const t_env *> &walk = head.store->view.walk;
    const auto at =
        std::lower_bound(walk.begin(), walk.end(), key, [](const t_env *entry, std::string_view k) {
            return env_key_cmp(entry->key, k) < 0;
        });

    return t_envlist::const_iterator{walk.data() + (at - walk.begin())};
}

// Because a new name goes before an existing equal one, an entry found here
// with an equal key is the one that lookups and updates must see.
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key) {
    const auto it = env_lower_bound(head, key);

    if (it != head.end() && env_key_cmp(it->key, key) == 0)
        return it;
    return head.end();
}

// Each start-up string is scanned once: up to its first '=' for the name,
// then to its end for the value (what get_key and get_value would give),
// both by the C library's word-at-a-time searches.
t_envlist init_env(char **env) {
    t_envlist head;

    if (!env)
        return head;
    size_t count = 0;
    while (env[count])
        count++;
    // the index and the view sized once for them all
    if (count)
        env_slot_reserve(head, count);
    for (size_t i = 0; env[i]; i++) {
        const char *str = env[i];
        const char *eq = std::strchr(str, '=');
        if (!eq)
            continue;
        env_slot_add(head, t_env{std::string(str, eq), std::string(eq + 1), true});
    }
    return head;
}

void add_sort(t_envlist &head, t_env var) {
    env_slot_add(head, std::move(var));
}

const std::string *get_value_by_key(std::string_view key, const t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot == k_env_none)
        return nullptr;
    const std::optional<std::string> &value = env_slot_at(*head.store, slot).env.value;
    return value ? &*value : nullptr;
}

int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot == k_env_none)
        return 1;
    env_slot_set(head, slot, std::move(value));
    return 0;
}

int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot != k_env_none) {
        env_slot_set(head, slot, std::move(value));
        return 0;
    }
    add_sort(head, t_env{std::move(key), std::move(value), false});
    return 0;
}
