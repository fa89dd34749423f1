#ifndef KORVAT_ENV_H
#define KORVAT_ENV_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// holds slots in list order as of the last walk, fresh the slots added since
// (in the order they were added), dead the count of removed entries still in
// either; released is the first of the slots that neither holds (free for
// new entries, each linked to the next by its older field; k_env_none: none).
// added and spare are the buffers a refresh works in, kept for the next one.
struct s_env_view {
    std::vector<uint32_t> order;
    std::vector<uint32_t> fresh;
    uint32_t released = k_env_none;
    size_t dead = 0;
    std::vector<s_env_added> added;
    std::vector<uint32_t> spare;
};

struct s_envlist;

// A position in the ordered view; valid until the list next changes.
struct s_env_iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = t_env;
    using difference_type = std::ptrdiff_t;
    using pointer = const t_env *;
    using reference = const t_env &;

    const s_envlist *list = nullptr;
    const uint32_t *at = nullptr;

    const t_env &operator*() const;
    const t_env *operator->() const { return &**this; }
    s_env_iterator &operator++() {
        ++at;
        return *this;
    }
    s_env_iterator operator++(int) {
        s_env_iterator was = *this;
        ++at;
        return was;
    }
    bool operator==(const s_env_iterator &other) const { return at == other.at; }
};

// The environment list: iterated in ascending zu_strcmp order of the keys,
// a new name before an existing equal one (equal names come only from
// start-up and add_sort). Entries stay where they are put until they are
// removed, so a borrowed value stays valid while other names come and go;
// a hash index finds the first entry of a name, so insertion, lookup and
// removal take constant expected time. The ordered view is made by a walk
// (begin()), which sorts only the entries added since the last walk and
// merges them in: a walk after k insertions costs O(n + k log k).
// Not copyable: the entries would move; moving the list moves none.
struct s_envlist {
    using const_iterator = s_env_iterator;
    using iterator = s_env_iterator;
    using value_type = t_env;

    // places of k_env_chunk slots each, reserved in full, so that slots never
    // move; slot i is chunks[i / k_env_chunk][i % k_env_chunk]
    static constexpr size_t k_env_chunk = 1024;
    std::vector<std::vector<s_env_slot>> chunks;
    // linear probing over a power-of-two size (empty before the first name)
    std::vector<s_env_bucket> index;
    size_t names = 0; // used places of index
    size_t count = 0; // live entries
    // a cache of the list order: walks over a const list bring it up to date
    mutable s_env_view view;

    s_envlist() = default;
    s_envlist(const s_envlist &) = delete;
    s_envlist &operator=(const s_envlist &) = delete;
    // a moved-from list is empty
    s_envlist(s_envlist &&other) noexcept;
    s_envlist &operator=(s_envlist &&other) noexcept;

    const_iterator begin() const;
    const_iterator end() const;
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
};
using t_envlist = s_envlist;

inline const t_env &s_env_iterator::operator*() const {
    return list->chunks[*at / s_envlist::k_env_chunk][*at % s_envlist::k_env_chunk].env;
}

// env_store: the places, the name index and the ordered view under the
// functions below. env_slot_find gives the slot of the first entry named key
// (k_env_none: none); env_slot_add puts var before every entry of its name
// (a std::bad_alloc leaves the list as it was); env_slot_remove removes
// every entry named key (0) or finds none (1), and allocates nothing;
// env_view_refresh brings the
// ordered view up to date (a std::bad_alloc leaves the old view in place).
const s_env_slot &env_slot_at(const t_envlist &head, uint32_t slot);
s_env_slot &env_slot_at(t_envlist &head, uint32_t slot);
uint32_t env_slot_find(const t_envlist &head, std::string_view key);
void env_slot_add(t_envlist &head, t_env &&var);
int env_slot_remove(t_envlist &head, std::string_view key);
void env_view_refresh(const t_envlist &head);

// env1: insertion, lookup, update, creation, start-up. Every lookup sees the
// first entry of a name. An allocation failure is a std::bad_alloc that
// leaves the list as it was.

// The list from a null-terminated array of NAME=value strings (null: empty),
// every entry original; strings without '=' are skipped; of a name given
// twice the later string's entry comes first.
t_envlist init_env(char **env);
// Inserts var at its sorted place, before any entry with an equal name.
void add_sort(t_envlist &head, t_env var);
// The value of the first entry named key; null when there is none or it has
// no value. Borrowed: valid until that entry is next edited or removed.
const std::string *get_value_by_key(std::string_view key, const t_envlist &head);
// Replaces the first entry's value (original unchanged): 0; 1 and nothing
// changed when there is no such entry.
int set_value_by_key(std::string_view key, std::optional<std::string> value, t_envlist &head);
// Sets the first entry's value, or inserts a new entry with original false.
// Always 0.
int create_value_by_key(std::string key, std::optional<std::string> value, t_envlist &head);
// Positions in the ordered view (made first, as by a walk): the first entry
// whose key is not smaller than key (env_lower_bound), the first entry named
// key (env_find); head.end() when there is none
t_envlist::const_iterator env_lower_bound(const t_envlist &head, std::string_view key);
t_envlist::const_iterator env_find(const t_envlist &head, std::string_view key);

// env2: the child's environment: NAME=value for each entry that has a value,
// in list order; entries declared without a value are left out.
std::vector<std::string> env_to_strs(const t_envlist &head);

// env3: start-up strings, removal, the name test
// The bytes of a start-up string before its first '=' (all of it without
// one), and those after it (empty without one).
std::string get_key(const char *str);
std::string get_value(const char *str);
// Index of the first c in s, or -1 (also for the zero byte).
int get_index(const char *s, char c);
// Removes every entry named key (a name can occur twice from start-up): 0;
// 1 and the list unchanged when there is none.
int delete_by_key(std::string_view key, t_envlist &head);
// The name test of export and unset: 0 invalid, 1 a valid name (ASCII
// letters, digits and '_', not starting with a digit), 2 a valid name
// followed by one '+' ("+" alone too).
int possible_key(std::string_view key);

// env_fill: variable expansion. str with every reference ($NAME, $?, $$)
// outside single quotes, or right after another reference, replaced (an
// unset name by nothing, a lone $ by itself): names from env, $? by
// exit_code_str, the decimal text of the last exit code. A value is not
// expanded again, and its quotes count for the quote state of what follows.
// std::nullopt when $? is met while exit_code_str is null (no message).
std::optional<std::string> zu_env_filler(const t_envlist &env, const char *exit_code_str,
                                         std::string_view str);

#endif
