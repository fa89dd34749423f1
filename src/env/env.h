#ifndef KORVAT_ENV_H
#define KORVAT_ENV_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/quote.h"

// One variable as a caller hands it in (add_sort, the tests' models). A
// value of std::nullopt means "declared by export without a value", which is
// not the same as the empty value. A key holds neither '=' nor a zero byte
// (no key that start-up, export or unset can give does).
struct s_env {
    std::string key;
    std::optional<std::string> value;
    bool original;
};
using t_env = s_env;

// One variable as the list shows it: views into the variable's one string
// NAME=value, valid until that variable is next edited or removed.
struct s_env_entry {
    std::string_view key;
    std::optional<std::string_view> value;
    bool original;
};
using t_env_entry = s_env_entry;

// What a list keeps behind it (its variables' strings, the name index, the
// order); only src/env/ sees inside (env_store.h).
struct s_env_store;

// A position in the list order; valid until the list next changes. Its
// entries are made as they are looked at (t_env_entry holds views).
struct s_env_iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = t_env_entry;
    using difference_type = std::ptrdiff_t;
    using reference = t_env_entry;

    // what operator-> hands out: the entry, held while it is looked at
    struct s_arrow {
        t_env_entry entry;
        const t_env_entry *operator->() const { return &entry; }
    };
    using pointer = s_arrow;

    const s_env_store *store = nullptr;
    const uint32_t *at = nullptr; // into the store's order

    t_env_entry operator*() const;
    s_arrow operator->() const { return s_arrow{**this}; }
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

// The environment list: walked in ascending zu_strcmp order of the keys,
// a new name before an existing equal one (equal names come only from
// start-up and add_sort). Each variable is one string, NAME=value (NAME
// alone without a value), which is also what a started program receives:
// the process's own start-up strings are used where they are, every other
// variable's string is one allocation of its own. Insertion, lookup and
// removal take constant expected time; a walk after k insertions costs
// O(n + k log k).
// Not copyable; moving a list moves none of its strings and leaves an empty
// list.
struct s_envlist {
    using const_iterator = s_env_iterator;
    using iterator = s_env_iterator;
    using value_type = t_env_entry;

    // null until the first entry comes (and in a moved-from list)
    std::unique_ptr<s_env_store> store;

    // defined with the store, which the members' cleanup needs whole
    s_envlist() noexcept;
    ~s_envlist();
    s_envlist(const s_envlist &) = delete;
    s_envlist &operator=(const s_envlist &) = delete;
    s_envlist(s_envlist &&other) noexcept;
    s_envlist &operator=(s_envlist &&other) noexcept;

    const_iterator begin() const;
    const_iterator end() const;
    size_t size() const;
    bool empty() const;
};
using t_envlist = s_envlist;

// Every lookup sees the first entry of a name. An allocation failure is a
// std::bad_alloc that leaves the list as it was.

// The list from a null-terminated array of NAME=value strings (null: empty),
// every entry original; strings without '=' are skipped; of a name given
// twice the later string's entry comes first. The process's own environment
// (environ) is used where it is, and must then stay as it is while the list
// lives (korvat never changes it); any other array is copied, in one block.
t_envlist init_env(char **env);
// Inserts var at its sorted place, before any entry with an equal name.
void add_sort(t_envlist &head, const t_env &var);
// The value of the first entry named key; std::nullopt when there is none or
// it has no value. Borrowed: valid until that entry is next edited or
// removed.
std::optional<std::string_view> get_value_by_key(std::string_view key, const t_envlist &head);
// Replaces the first entry's value (original unchanged): 0; 1 and nothing
// changed when there is no such entry. A value that fits the entry's string
// is written into it.
int set_value_by_key(std::string_view key, std::optional<std::string_view> value, t_envlist &head);
// Sets the first entry's value, or inserts a new entry with original false.
// Always 0.
int create_value_by_key(std::string_view key, std::optional<std::string_view> value,
                        t_envlist &head);
// Removes every entry named key (a name can occur twice from start-up): 0;
// 1 and the list unchanged when there is none. Allocates nothing.
int delete_by_key(std::string_view key, t_envlist &head);
// The name test of export and unset.
enum class e_key {
    invalid,
    name,      // a valid name: ASCII letters, digits and '_', not starting with a digit
    name_plus, // a valid name followed by one '+' ("+" alone too)
};
e_key possible_key(std::string_view key);

// env2: the environment array for a program: null-terminated NAME=value
// strings, one for each entry that has a value, in list order (entries
// declared without a value are left out). The strings are the variables'
// own; the array is owned by the list and made again only after the list
// has changed (a value rewritten in place changes no pointer); valid until
// its next edit. May throw std::bad_alloc.
char **zu_child_env(t_envlist &head);

// env_fill: variable expansion. str with every reference ($NAME, $?, $$)
// outside single quotes, or right after another reference, replaced (an
// unset name by nothing, a lone $ by itself): names from env, $? by
// exit_code_str, the decimal text of the last exit code. A value is not
// expanded again, and its quotes count for the quote state of what follows.
// std::nullopt when $? is met while exit_code_str is null (no message).
std::optional<std::string> zu_env_filler(const t_envlist &env, const char *exit_code_str,
                                         std::string_view str);
// The same expansion of a text given in stretches, each appended to out in
// turn: `state` is the quote state of the text before the stretch, and after
// it on return. The stretches must cut the text where no reference runs on
// (before a blank, for one): a prepared line is expanded token by token.
// false when $? is met while exit_code_str is null.
bool zu_env_fill_append(const t_envlist &env, const char *exit_code_str, std::string_view str,
                        e_quote &state, std::string &out);

#endif
