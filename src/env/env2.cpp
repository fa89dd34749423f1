#include "env/env_store.h"

// One NAME=value string per entry that has a value, in list order; entries
// declared without a value are left out whatever their original flag.
std::vector<std::string> env_to_strs(const t_envlist &head) {
    std::vector<std::string> strs;
    size_t count = 0;

    for (const t_env &entry : head)
        count += entry.value.has_value();
    strs.reserve(count);
    for (const t_env &entry : head) {
        if (!entry.value)
            continue;
        std::string &s = strs.emplace_back();
        s.reserve(entry.key.size() + 1 + entry.value->size());
        s.append(entry.key);
        s.push_back('=');
        s.append(*entry.value);
    }
    return strs;
}

char **zu_child_env(t_envlist &head) {
    s_env_cache &cache = env_store_of(head).child;

    if (!cache.valid) {
        cache.array.clear(); // nothing points into strs while it is remade
        cache.strs = env_to_strs(head);
        cache.array.reserve(cache.strs.size() + 1);
        for (std::string &str : cache.strs)
            cache.array.push_back(str.data());
        cache.array.push_back(nullptr);
        cache.valid = true;
    }
    return cache.array.data();
}
