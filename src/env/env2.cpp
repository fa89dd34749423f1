#include "env/env_store.h"

// One NAME=value string per entry that has a value, in list order; entries
// declared without a value are left out whatever their original flag.
std::vector<std::string> env_to_strs(const t_envlist &head) {
    std::vector<std::string> strs;

    strs.reserve(head.size());
    for (const t_env_entry entry : head)
        if (entry.value) {
            std::string &s = strs.emplace_back();
            s.reserve(entry.key.size() + 1 + entry.value->size());
            s.append(entry.key);
            s.push_back('=');
            s.append(*entry.value);
        }
    return strs;
}

// The array holds the variables' own strings: nothing is copied.
char **zu_child_env(t_envlist &head) {
    s_env_store &store = env_store_of(head);
    s_env_cache &cache = store.child;

    if (!cache.valid) {
        env_view_refresh(store);
        cache.array.clear();
        cache.array.reserve(store.count + 1);
        for (const uint32_t slot : store.view.order) {
            const s_env_slot &s = env_slot_at(store, slot);
            if (s.at & k_env_value)
                cache.array.push_back(env_slot_str(store, s));
        }
        cache.array.push_back(nullptr);
        cache.valid = true;
    }
    return cache.array.data();
}
