#ifndef KORVAT_ENV_STORE_H
#define KORVAT_ENV_STORE_H

// The inside of the environment list, for src/env/ alone (and the store's
// own unit tests): the places of the variables, their strings, the name
// index, the ordered view, and the functions of env1, env2 and env3 that
// only the store's folder calls. Calls run one way, down to env_store, which
// calls none of the others: env1 calls env3 and env_store, env2 and env3
// call env_store, and env_fill uses only what env.h declares.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

// zu_strcmp's order of two keys (bytes compared as signed char, the end of a
// key as the zero byte): negative, zero or positive.
int env_key_cmp(std::string_view a, std::string_view b);

// What the store knows of a variable besides its string (the low bits of
// s_env_slot::at).
inline constexpr uint32_t k_env_live = 1;     // the place holds a variable
inline constexpr uint32_t k_env_original = 2; // from the start-up environment
inline constexpr uint32_t k_env_value = 4;    // the string is NAME=value (else NAME alone)
inline constexpr uint32_t k_env_ordered = 8;  // in the ordered view (made by a walk)
inline constexpr uint32_t k_env_flag_bits = 4;
// The largest number the rest of `at` holds.
inline constexpr uint32_t k_env_at_max = UINT32_MAX >> k_env_flag_bits;

inline constexpr uint32_t k_env_none = UINT32_MAX;

// One place of the store (16 bytes): a variable's string, NAME=value or NAME
// alone, zero-terminated, which is also the string a started program gets.
// `own` holds it when the store made it (one allocation per variable, with
// room for `at >> k_env_flag_bits` bytes, 0: exactly its length); when
// `own` is null the string is a start-up one, at that offset in the store's
// start-up text. `older`: the next older variable of the same name
// (k_env_none: none), or for a free place the next free one. A removed
// variable that the ordered view still holds keeps its string (the view is
// sorted by it) until a walk drops it.
struct s_env_slot {
    // mutable, as the other two: a walk over a const list drops removed
    // variables
    mutable std::unique_ptr<char[]> own;
    mutable uint32_t older = k_env_none;
    mutable uint32_t at = 0;
};

// One place of the name index: the hash of a name and the slot of the
// newest variable of that name (k_env_none: an empty place).
struct s_env_bucket {
    uint32_t hash;
    uint32_t slot;
};

// The ordered view of the store, made when something walks the list: order
// holds slots in list order as of the last walk (variables removed since
// stay in it, marked, until the next walk or a tidy-up drops them); fresh
// counts the variables added since, which carry no k_env_ordered; dead
// counts the removed ones still in order; released is the first free slot
// (each linked to the next by its older field; k_env_none: none).
struct s_env_view {
    std::vector<uint32_t> order;
    size_t fresh = 0;
    size_t dead = 0;
    uint32_t released = k_env_none;
};

// The environment array that started programs receive (zu_child_env): the
// variables' own strings, made from the list when a program is to start and
// kept until the list's next edit that adds, removes or moves a string.
struct s_env_cache {
    std::vector<char *> array; // ended by a null entry
    bool valid = false;
};

// The store of a list (t_envlist::store), made with the list's first entry
// (or its first environment array). Variables stay in their slots until they
// are removed; a hash index finds the newest variable of a name, so
// insertion, lookup and removal take constant expected time. The ordered
// view is made by a walk, which sorts only the variables added since the
// last walk and merges them in: a walk after k insertions costs
// O(n + k log k) (and a look at every slot's flags).
struct s_env_store {
    // places of k_env_chunk slots each, reserved in full, so that slots never
    // move; slot i is chunks[i / k_env_chunk][i % k_env_chunk]. Small (1 KiB):
    // a large first chunk made a start with a login's few dozen variables
    // grow the heap once more, with a page fault at each end of it.
    static constexpr size_t k_env_chunk = 64;
    std::vector<std::vector<s_env_slot>> chunks;
    // linear probing over a power-of-two size (empty before the first name)
    std::vector<s_env_bucket> index;
    size_t names = 0; // used places of index
    size_t count = 0; // live variables
    // the start-up strings, back to back: the process's own environment
    // (startup_copy null) or a copy of them in one block
    char *startup = nullptr;
    std::unique_ptr<char[]> startup_copy;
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

// The string of a slot that holds one (a variable, or a removed one that the
// view still holds).
inline char *env_slot_str(const s_env_store &store, const s_env_slot &slot) {
    return slot.own ? slot.own.get() : store.startup + (slot.at >> k_env_flag_bits);
}

// The key of a string: the bytes before its first '=' (all of it without a
// value).
std::string_view env_str_key(const char *str, bool has_value);
// The entry that a slot's variable shows.
t_env_entry env_slot_entry(const s_env_store &store, const s_env_slot &slot);

// env_store: the places, the name index and the ordered view under the
// named functions. env_store_of gives the list's store, made first when the
// list has none (may throw std::bad_alloc); env_slot_find gives the slot of
// the first entry named key (k_env_none: none, also while the list has no
// store); env_slot_add puts a variable before every entry of its name: a
// new string made of key and value, original or not (a std::bad_alloc
// leaves the list as it was); env_slot_add_startup does the same for a
// start-up string at an offset of the store's start-up text, which it does
// not copy; env_slot_reserve makes room in the index for `more` entries of
// new names at once, so that as many env_slot_add calls that follow do not
// grow it (a std::bad_alloc leaves the list as it was); env_slot_set
// replaces the value of the entry in slot, in its string when the new one
// fits, else in a new string (a std::bad_alloc leaves it as it was);
// env_slot_remove removes every entry named key (0) or finds none (1), and
// allocates nothing; env_view_refresh brings the ordered view up to date (a
// std::bad_alloc leaves the old view in place).
// Every edit goes through these, which forget the environment array
// (zu_child_env_changed) when a string comes, goes or moves.
s_env_store &env_store_of(t_envlist &head);
uint32_t env_slot_find(const t_envlist &head, std::string_view key);
void env_slot_add(t_envlist &head, std::string_view key, std::optional<std::string_view> value,
                  bool original);
void env_slot_add_startup(t_envlist &head, size_t offset, size_t key_size);
void env_slot_reserve(t_envlist &head, size_t more);
void env_slot_set(t_envlist &head, uint32_t slot, std::optional<std::string_view> value);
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
// declared without a value are left out (what zu_child_env's array holds),
// as copies. Nothing in korvat calls it since that array points at the
// variables' own strings; it stays as the named interface, covered by the
// unit tests.
std::vector<std::string> env_to_strs(const t_envlist &head);

// env3: start-up strings. The bytes of a start-up string before its first
// '=' (all of it without one), and those after it (empty without one).
std::string get_key(const char *str);
std::string get_value(const char *str);
// Index of the first c in s, or -1 (also for the zero byte).
int get_index(const char *s, char c);

#endif
