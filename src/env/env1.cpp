#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "env/env_store.h"

t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key) {
    if (!head.store)
        return head.end();
    const s_env_store &store = *head.store;
    env_view_refresh(store);
    const std::vector<uint32_t> &order = store.view.order;
    const auto at = std::lower_bound(
        order.begin(), order.end(), key, [&store](uint32_t slot, std::string_view k) {
            const s_env_slot &s = env_slot_at(store, slot);
            return env_key_cmp(env_str_key(env_slot_str(store, s), s.at & k_env_value), k) < 0;
        });

    return t_envlist::const_iterator{&store, order.data() + (at - order.begin())};
}

// Because a new name goes before an existing equal one, an entry found here
// with an equal key is the one that lookups and updates must see.
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key) {
    const auto it = env_lower_bound(head, key);

    if (it != head.end() && env_key_cmp(it->key, key) == 0)
        return it;
    return head.end();
}

// The start-up strings are looked at twice: for their extent, then for
// their first '=' (what get_key and get_value would split at). They are not
// copied when they are the process's own environment, which stays in place
// for the whole run, and lie close enough together for offsets from the
// first of them; any other array is copied, its strings back to back in one
// block. Either way the variables' strings are then the start-up strings
// themselves.
t_envlist init_env(char **env) {
    t_envlist head;

    if (!env)
        return head;
    const char *low = nullptr;
    const char *high = nullptr;
    size_t total = 0;
    size_t count = 0;
    for (size_t i = 0; env[i]; i++) {
        const char *str = env[i];
        const size_t size = std::strlen(str) + 1;
        total += size;
        count++;
        if (!low || str < low)
            low = str;
        if (!high || str + size > high)
            high = str + size;
    }
    if (count == 0)
        return head;
    s_env_store &store = env_store_of(head);
    // the index made large enough for them all at once
    env_slot_reserve(head, count);
    const bool in_place = env == environ && static_cast<size_t>(high - low) <= k_env_at_max;
    if (in_place)
        store.startup = const_cast<char *>(low);
    else {
        store.startup_copy = std::make_unique_for_overwrite<char[]>(total);
        store.startup = store.startup_copy.get();
    }
    size_t offset = 0; // of the next string in the copy
    for (size_t i = 0; env[i]; i++) {
        const char *str = env[i];
        const char *eq = std::strchr(str, '=');
        if (!eq)
            continue;
        const size_t key_size = static_cast<size_t>(eq - str);
        if (in_place) {
            env_slot_add_startup(head, static_cast<size_t>(str - low), key_size);
            continue;
        }
        const size_t size = key_size + std::strlen(eq) + 1;
        std::memcpy(store.startup + offset, str, size);
        env_slot_add_startup(head, offset, key_size);
        offset += size;
    }
    return head;
}

void add_sort(t_envlist &head, const t_env &var) {
    env_slot_add(head, var.key, var.value, var.original);
}

std::optional<std::string_view> get_value_by_key(std::string_view key, const t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot == k_env_none)
        return std::nullopt;
    return env_slot_entry(*head.store, env_slot_at(*head.store, slot)).value;
}

int set_value_by_key(std::string_view key, std::optional<std::string_view> value, t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot == k_env_none)
        return 1;
    env_slot_set(head, slot, value);
    return 0;
}

int create_value_by_key(std::string_view key, std::optional<std::string_view> value,
                        t_envlist &head) {
    const uint32_t slot = env_slot_find(head, key);

    if (slot != k_env_none) {
        env_slot_set(head, slot, value);
        return 0;
    }
    env_slot_add(head, key, value, false);
    return 0;
}
