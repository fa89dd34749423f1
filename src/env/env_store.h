#ifndef KORVAT_ENV_STORE_H
#define KORVAT_ENV_STORE_H

// The inside of the environment list, for src/env/ alone (and the store's
// own unit tests): the places of the entries, the name index, the ordered
// view, and the functions of env1, env2 and env3 that only the store's
// folder calls. Calls run one way, down to env_store, which calls none of
// the others: env1 calls env3 and env_store, env2 and env3 call env_store,
// and env_fill uses only what env.h declares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

// zu_strcmp's order of two keys (bytes compared as signed char, the end of a
// key as the zero byte): negative, zero or positive.
int env_key_cmp(std::string_view a, std::string_view b);

// One place of the store: an entry, whether the place holds a variable, and
// the next older entry of the same name (k_env_none: none), or for a free
// place the next free one (set by a walk, hence mutable). The two small
// fields sit in the entry's tail padding.
struct s_env_slot {
    [[no_unique_address]] t_env env;
    bool live;
    mutable uint32_t older;
};

inline constexpr uint32_t k_env_none = UINT32_MAX;

// One place of the name index: the hash of a name and the slot of the first
// entry of that name (k_env_none: an empty place).
struct s_env_bucket {
    uint32_t hash;
    uint32_t slot;
};

// An entry on its way into the ordered view: its slot and the first eight
// bytes of its key as a number that orders like the keys (equal numbers:
// the keys decide).
struct s_env_added {
    uint64_t prefix;
    uint32_t slot;
};

// The ordered view of the store, made when something walks the list: order
// holds slots in list order as of the last walk, and walk their entries'
// addresses, in the same order (what the list's iterators run over); fresh
// the slots added since (in the order they were added), dead the count of
// removed entries still in order or fresh; released is the first of the
// slots that neither holds (free for new entries, each linked to the next by
// its older field; k_env_none: none). added and spare are the buffers a
// refresh works in, kept for the next one.
struct s_env_view {
    std::vector<uint32_t> order;
    std::vector<const t_env *> walk;
    std::vector<uint32_t> fresh;
    uint32_t released = k_env_none;
    size_t dead = 0;
    std::vector<s_env_added> added;
    std::vector<uint32_t> spare;
};

// The environment array that started programs receive (zu_child_env), made
// from the list when a program is to start and kept until the list's next
// edit.
struct s_env_cache {
    std::vector<std::string> strs;
    std::vector<char *> array; // into strs, ended by a null entry
    bool valid = false;
};

// The store of a list (t_envlist::store), made with the list's first entry
// (or its first environment array). Entries stay in their slots until they
// are removed; a hash index finds the first entry of a name, so insertion,
// lookup and removal take constant expected time. The ordered view is made by a walk, which sorts
// only the entries added since the last walk and merges them in: a walk after k insertions costs
// O(n + k log k).
struct s_env_store {
    // places of k_env_chunk slots each, reserved in full, so that slots never
    // move; slot i is chunks[i / k_env_chunk][i % k_env_chunk]. Small (5 KiB):
    // a chunk of 80 KiB made a start with a login's few dozen variables grow
    // the heap once more, with a page fault at each end of it.
    static constexpr size_t k_env_chunk = 64;
    std::vector<std::vector<s_env_slot>> chunks;
    // linear probing over a power-of-two size (empty before the first name)
    std::vector<s_env_bucket> index;
    size_t names = 0; // used places of index
    size_t count = 0; // live entries
    // a cache of the list order: walks over a const list bring it up to date
    mutable s_env_view view;
    s_env_cache child;
};

inline const s_env_slot &env_slot_at(const s_env_store &store, uint32_t slot) {
    return store.chunks[slot / s_env_store::k_env_chunk][slot % s_env_store::k_env_chunk];
}

inline s_env_slot &env_slot_at(s_env_store &store, uint32_t slot) {
    return store.chunks[slot / s_env_store::k_env_chunk][slot % s_env_store::k_env_chunk];
}

// env_store: the places, the name index and the ordered view under the
// named functions. env_store_of gives the list's store, made first when the
// list has none (may throw std::bad_alloc); env_slot_find gives the slot of
// the first entry named key (k_env_none: none, also while the list has no
// store); env_slot_add puts var before every entry of its name (a
// std::bad_alloc leaves the list as it was); env_slot_reserve makes room in
// the index and the view for `more` entries of new names at once, so that
// as many env_slot_add calls that follow grow neither (a std::bad_alloc
// leaves the list as it was); env_slot_set replaces the value
// of the entry in slot; env_slot_remove removes every entry named key (0) or
// finds none (1), and allocates nothing; env_view_refresh brings the ordered
// view up to date (a std::bad_alloc leaves the old view in place).
// Every edit goes through env_slot_add, env_slot_set or env_slot_remove,
// which forget the environment array (zu_child_env_changed).
s_env_store &env_store_of(t_envlist &head);
uint32_t env_slot_find(const t_envlist &head, std::string_view key);
void env_slot_add(t_envlist &head, t_env &&var);
void env_slot_reserve(t_envlist &head, size_t more);
void env_slot_set(t_envlist &head, uint32_t slot, std::optional<std::string> &&value);
int env_slot_remove(t_envlist &head, std::string_view key);
void env_view_refresh(const s_env_store &store);
// Forgets the environment array after the list changed; the next
// zu_child_env makes it anew.
void zu_child_env_changed(t_envlist &head);

// env1: positions in the ordered view (made first, as by a walk): the first
// entry whose key is not smaller than key (env_lower_bound), the first entry
// named key (env_find); head.end() when there is none.
t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key);
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key);

// env2: NAME=value for each entry that has a value, in list order; entries
// declared without a value are left out (what zu_child_env's array holds).
std::vector<std::string> env_to_strs(const t_envlist &head);

// env3: start-up strings. The bytes of a start-up string before its first
// '=' (all of it without one), and those after it (empty without one).
std::string get_key(const char *str);
std::string get_value(const char *str);
// Index of the first c in s, or -1 (also for the zero byte).
int get_index(const char *s, char c);

#endif
