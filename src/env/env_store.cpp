#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "env/env_store.h"

namespace {

constexpr size_t k_chunk = s_env_store::k_env_chunk;
constexpr size_t k_index_first_size = 16;
// removed variables that the view may hold before a removal tidies the view
// up (and more of them than live ones)
constexpr size_t k_dead_allowed = 64;

// The bytes of key eight at a time (the last few bytes padded with zeros),
// each word mixed in by a multiplication whose high half is folded back
// into the low one; the length goes in first, so that keys that differ only
// in trailing zero padding differ.
uint32_t name_hash(std::string_view key) {
    constexpr uint64_t k_mul = 0x9e3779b97f4a7c15u;
    uint64_t h = key.size() * k_mul;
    size_t i = 0;

    for (; i + 8 <= key.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        h = (h ^ word) * k_mul;
        h ^= h >> 32;
    }
    uint64_t word = 0;
    for (size_t j = 0; i + j < key.size(); j++)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(key[i + j])) << (8 * j);
    h = (h ^ word) * k_mul;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

// The first place a hash is looked for in an index of size places (a power of
// two): the high bits of a multiplicative hash, which spreads hashes that
// differ only in their low bits.
size_t home_of(uint32_t hash, size_t size) {
    const int shift = 32 - std::countr_zero(size);

    return static_cast<uint32_t>(hash * 2654435769u) >> shift;
}

// Whether the string of slot is named key. Its name ends at its first '='
// or at its end, so a key that holds a '=' names nothing.
bool named(const s_env_store &store, uint32_t slot, std::string_view key) {
    const char *str = env_slot_str(store, env_slot_at(store, slot));

    for (size_t i = 0; i < key.size(); i++)
        if (str[i] != key[i] || str[i] == '=' || str[i] == '\0')
            return false;
    return str[key.size()] == '=' || str[key.size()] == '\0';
}

// The place of key in a non-empty index: where it is, or the empty place at
// which the probe for it ends.
size_t place_of(const s_env_store &store, std::string_view key, uint32_t hash) {
    const size_t mask = store.index.size() - 1;

    for (size_t i = home_of(hash, store.index.size());; i = (i + 1) & mask) {
        const s_env_bucket &bucket = store.index[i];
        if (bucket.slot == k_env_none)
            return i;
        if (bucket.hash == hash && named(store, bucket.slot, key))
            return i;
    }
}

// Room in the index for `more` names, at most half of it used. A grown
// index is built aside, so a failure leaves the old one.
void reserve_names(s_env_store &store, size_t more) {
    if ((store.names + more) * 2 <= store.index.size())
        return;
    size_t size = store.index.empty() ? k_index_first_size : store.index.size() * 2;
    while ((store.names + more) * 2 > size)
        size *= 2;
    const size_t mask = size - 1;
    std::vector<s_env_bucket> grown(size, s_env_bucket{0, k_env_none});

    for (const s_env_bucket &bucket : store.index) {
        if (bucket.slot == k_env_none)
            continue;
        size_t i = home_of(bucket.hash, size);
        while (grown[i].slot != k_env_none)
            i = (i + 1) & mask;
        grown[i] = bucket;
    }
    store.index.swap(grown);
}

// Empties a used place of the index; the names probed past it move back, so
// that no probe stops early (no markers of removed names are left).
void erase_place(s_env_store &store, size_t hole) {
    const size_t size = store.index.size();
    const size_t mask = size - 1;

    for (size_t j = (hole + 1) & mask; store.index[j].slot != k_env_none; j = (j + 1) & mask) {
        const size_t home = home_of(store.index[j].hash, size);
        // it may fill the hole unless its probe starts after the hole
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            store.index[hole] = store.index[j];
            hole = j;
        }
    }
    store.index[hole] = s_env_bucket{0, k_env_none};
    store.names--;
}

// The first eight bytes of key, each as its signed value plus 128, the end of
// the key and what follows it as the zero byte (128): numbers in the order of
// env_key_cmp, equal only when the keys agree in their first eight bytes.
uint64_t key_prefix(std::string_view key) {
    uint64_t prefix = 0;

    for (size_t i = 0; i < 8; i++) {
        const unsigned byte = i < key.size() ? static_cast<unsigned char>(key[i]) ^ 0x80u : 0x80u;
        prefix = prefix << 8 | byte;
    }
    return prefix;
}

// Slots in use or free, the places of every chunk so far.
size_t slot_count(const s_env_store &store) {
    return store.chunks.empty() ? 0
                                : (store.chunks.size() - 1) * k_chunk + store.chunks.back().size();
}

// Room for one more variable: a released slot or a free one in the last
// chunk. Either succeeds or changes nothing that the list shows.
void reserve_slot(s_env_store &store) {
    if (store.view.released != k_env_none)
        return;
    if (store.chunks.empty() || store.chunks.back().size() == k_chunk) {
        std::vector<s_env_slot> chunk;
        chunk.reserve(k_chunk);
        store.chunks.push_back(std::move(chunk));
    }
}

// The slot that reserve_slot made room for; allocates nothing.
uint32_t take_slot(s_env_store &store) {
    if (store.view.released != k_env_none) {
        const uint32_t slot = store.view.released;
        store.view.released = env_slot_at(store, slot).older;
        return slot;
    }
    std::vector<s_env_slot> &chunk = store.chunks.back();
    const uint32_t slot = static_cast<uint32_t>((store.chunks.size() - 1) * k_chunk + chunk.size());
    chunk.emplace_back();
    return slot;
}

// Frees a slot that neither the index nor the view holds, with its string.
void release(const s_env_store &store, uint32_t slot) {
    const s_env_slot &s = env_slot_at(store, slot);

    s.own.reset();
    s.at = 0;
    s.older = store.view.released;
    store.view.released = slot;
}

// The size of a variable's own string for `len` bytes, its zero included:
// rounded up to what the C library's allocator hands out for it anyway
// (blocks of 16 bytes, 8 of them its own, 24 at least), so that a value
// that grows a little is still written in place.
size_t string_room(size_t len) {
    const size_t room = ((len + 8 + 15) & ~size_t{15}) - 8;

    return room < 24 ? 24 : room;
}

// The `at` of a variable's own string of `room` bytes, with its flags.
uint32_t own_at(size_t room, uint32_t flags) {
    return (room <= k_env_at_max ? static_cast<uint32_t>(room) << k_env_flag_bits : 0) | flags;
}

// A new string NAME=value (NAME alone without a value) of `room` bytes.
std::unique_ptr<char[]> make_string(std::string_view key, std::optional<std::string_view> value,
                                    size_t room) {
    std::unique_ptr<char[]> str = std::make_unique_for_overwrite<char[]>(room);
    char *at = str.get();

    std::memcpy(at, key.data(), key.size());
    at += key.size();
    if (value) {
        *at++ = '=';
        std::memcpy(at, value->data(), value->size());
        at += value->size();
    }
    *at = '\0';
    return str;
}

// Puts a new variable into a slot, before every entry of its name; nothing
// may allocate any more (the caller has made room in the index and for the
// slot).
void place(s_env_store &store, std::string_view key, std::unique_ptr<char[]> own, uint32_t at) {
    const uint32_t hash = name_hash(key);
    s_env_bucket &bucket = store.index[place_of(store, key, hash)];
    const uint32_t older = bucket.slot;
    const uint32_t slot = take_slot(store);
    s_env_slot &placed = env_slot_at(store, slot);

    placed.own = std::move(own);
    placed.at = at;
    placed.older = older;
    if (older == k_env_none)
        store.names++;
    bucket = s_env_bucket{hash, slot};
    store.view.fresh++;
    store.count++;
}

// Drops the removed variables from the view in place, keeping the order of
// the rest; allocates nothing.
void drop_removed(const s_env_store &store) {
    std::erase_if(store.view.order, [&store](uint32_t slot) {
        if (env_slot_at(store, slot).at & k_env_live)
            return false;
        release(store, slot);
        return true;
    });
    store.view.dead = 0;
}

// The key of a slot's string.
std::string_view slot_key(const s_env_store &store, uint32_t slot) {
    const s_env_slot &s = env_slot_at(store, slot);

    return env_str_key(env_slot_str(store, s), s.at & k_env_value);
}

// Sorts the variables added since the last walk (`added`, their slots) by
// key; of a name added more than once, the newest first, as the index's
// chain of that name has them.
void sort_added(const s_env_store &store, std::vector<uint32_t> &added, const uint64_t *prefix) {
    std::sort(added.begin(), added.end(), [&store, prefix](uint32_t a, uint32_t b) {
        if (prefix[a] != prefix[b])
            return prefix[a] < prefix[b];
        return env_key_cmp(slot_key(store, a), slot_key(store, b)) < 0;
    });
    for (size_t i = 0; i + 1 < added.size(); i++) {
        // names that share their first eight bytes are rare: only then are
        // the keys looked at
        if (prefix[added[i + 1]] != prefix[added[i]])
            continue;
        const std::string_view key = slot_key(store, added[i]);
        size_t j = i + 1;
        while (j < added.size() && prefix[added[j]] == prefix[added[i]] &&
               slot_key(store, added[j]) == key)
            j++;
        if (j - i > 1) {
            // the chain runs newest to oldest; its entries not yet in the
            // view are exactly these
            size_t k = i;
            for (uint32_t slot = store.index[place_of(store, key, name_hash(key))].slot;
                 slot != k_env_none; slot = env_slot_at(store, slot).older)
                if (!(env_slot_at(store, slot).at & k_env_ordered))
                    added[k++] = slot;
        }
        i = j - 1;
    }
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

std::string_view env_str_key(const char *str, bool has_value) {
    return std::string_view(str, has_value ? static_cast<size_t>(std::strchr(str, '=') - str)
                                           : std::strlen(str));
}

t_env_entry env_slot_entry(const s_env_store &store, const s_env_slot &slot) {
    const char *str = env_slot_str(store, slot);
    const bool has_value = slot.at & k_env_value;
    const std::string_view key = env_str_key(str, has_value);
    std::optional<std::string_view> value;

    if (has_value)
        value = std::string_view(str + key.size() + 1);
    return t_env_entry{key, value, (slot.at & k_env_original) != 0};
}

s_env_store &env_store_of(t_envlist &head) {
    if (!head.store)
        head.store = std::make_unique<s_env_store>();
    return *head.store;
}

uint32_t env_slot_find(const t_envlist &head, std::string_view key) {
    if (!head.store || head.store->names == 0)
        return k_env_none;
    const s_env_store &store = *head.store;
    return store.index[place_of(store, key, name_hash(key))].slot;
}

void env_slot_add(t_envlist &head, std::string_view key, std::optional<std::string_view> value,
                  bool original) {
    s_env_store &store = env_store_of(head);
    reserve_names(store, 1);
    reserve_slot(store);
    const size_t room = string_room(key.size() + (value ? value->size() + 1 : 0) + 1);
    std::unique_ptr<char[]> own = make_string(key, value, room);
    // from here on nothing allocates
    place(store, key, std::move(own),
          own_at(room, k_env_live | (original ? k_env_original : 0) | (value ? k_env_value : 0)));
    zu_child_env_changed(head);
}

void env_slot_add_startup(t_envlist &head, size_t offset, size_t key_size) {
    s_env_store &store = env_store_of(head);
    const char *str = store.startup + offset;
    const std::string_view key(str, key_size);

    if (offset > k_env_at_max) {
        env_slot_add(head, key, std::string_view(str + key_size + 1), true);
        return;
    }
    reserve_names(store, 1);
    reserve_slot(store);
    place(store, key, nullptr,
          static_cast<uint32_t>(offset) << k_env_flag_bits | k_env_live | k_env_original |
              k_env_value);
    zu_child_env_changed(head);
}

void env_slot_reserve(t_envlist &head, size_t more) {
    s_env_store &store = env_store_of(head);

    reserve_names(store, more);
    store.chunks.reserve(store.chunks.size() + more / k_chunk + 1);
}

void env_slot_set(t_envlist &head, uint32_t slot, std::optional<std::string_view> value) {
    s_env_store &store = *head.store;
    s_env_slot &s = env_slot_at(store, slot);
    char *str = env_slot_str(store, s);
    const bool had_value = s.at & k_env_value;
    const std::string_view key = env_str_key(str, had_value);
    const size_t len = key.size() + (value ? value->size() + 1 : 0) + 1;
    const uint32_t flags =
        (s.at & (k_env_live | k_env_original | k_env_ordered)) | (value ? k_env_value : 0);

    if (s.own && len <= s.at >> k_env_flag_bits) {
        // in place: the string stays where it is (value may be a view into
        // it, hence the move)
        if (value) {
            std::memmove(str + key.size() + 1, value->data(), value->size());
            str[key.size()] = '=';
        }
        str[len - 1] = '\0';
        s.at = (s.at & ~((1u << k_env_flag_bits) - 1)) | flags;
        // the programs' array holds the same strings, unless one left it or
        // came into it
        if (had_value != value.has_value())
            zu_child_env_changed(head);
        return;
    }
    const size_t room = string_room(len);
    s.own = make_string(key, value, room);
    s.at = own_at(room, flags);
    zu_child_env_changed(head);
}

int env_slot_remove(t_envlist &head, std::string_view key) {
    if (!head.store || head.store->names == 0)
        return 1;
    s_env_store &store = *head.store;
    if (store.view.dead > k_dead_allowed && store.view.dead > store.count)
        drop_removed(store);
    const size_t place = place_of(store, key, name_hash(key));
    uint32_t slot = store.index[place].slot;

    if (slot == k_env_none)
        return 1;
    erase_place(store, place);
    while (slot != k_env_none) {
        s_env_slot &removed = env_slot_at(store, slot);
        const uint32_t older = removed.older;
        store.count--;
        if (removed.at & k_env_ordered) {
            // the string stays until the slot leaves the view, which is
            // sorted by it
            removed.at &= ~static_cast<uint32_t>(k_env_live);
            removed.older = k_env_none;
            store.view.dead++;
        } else {
            store.view.fresh--;
            release(store, slot);
        }
        slot = older;
    }
    zu_child_env_changed(head);
    return 0;
}

void env_view_refresh(const s_env_store &store) {
    s_env_view &view = store.view;

    if (view.fresh == 0 && view.dead == 0)
        return;
    if (view.fresh == 0) {
        // removals alone: the order without them, in place
        drop_removed(store);
        return;
    }
    // every allocation first: a failure leaves the old view
    const size_t slots = slot_count(store);
    std::vector<uint32_t> added;
    added.reserve(view.fresh);
    std::unique_ptr<uint64_t[]> prefix = std::make_unique_for_overwrite<uint64_t[]>(slots);
    std::vector<uint32_t> merged;
    if (!view.order.empty())
        merged.reserve(store.count);

    uint32_t id = 0;
    for (const std::vector<s_env_slot> &chunk : store.chunks)
        for (const s_env_slot &slot : chunk) {
            if ((slot.at & (k_env_live | k_env_ordered)) == k_env_live) {
                added.push_back(id);
                prefix[id] =
                    key_prefix(env_str_key(env_slot_str(store, slot), slot.at & k_env_value));
            }
            id++;
        }
    sort_added(store, added, prefix.get());
    for (const uint32_t slot : added)
        env_slot_at(store, slot).at |= k_env_ordered;
    view.fresh = 0;
    if (view.order.empty()) {
        view.order.swap(added);
        return;
    }
    // every variable in order is older than every added one, so an added
    // one goes before the first variable of order that is not smaller
    // (removed variables keep their strings until here, so order stays
    // sorted)
    const bool any_dead = view.dead != 0;
    const auto keep_live = [&](size_t from, size_t to) {
        if (!any_dead) {
            merged.insert(merged.end(), view.order.begin() + static_cast<std::ptrdiff_t>(from),
                          view.order.begin() + static_cast<std::ptrdiff_t>(to));
            return;
        }
        for (size_t i = from; i < to; i++) {
            if (env_slot_at(store, view.order[i]).at & k_env_live)
                merged.push_back(view.order[i]);
            else
                release(store, view.order[i]);
        }
    };
    size_t from = 0;
    for (const uint32_t slot : added) {
        const std::string_view key = slot_key(store, slot);
        const auto at =
            std::lower_bound(view.order.begin() + static_cast<std::ptrdiff_t>(from),
                             view.order.end(), key, [&store](uint32_t in, std::string_view k) {
                                 return env_key_cmp(slot_key(store, in), k) < 0;
                             });
        const size_t to = static_cast<size_t>(at - view.order.begin());
        keep_live(from, to);
        merged.push_back(slot);
        from = to;
    }
    keep_live(from, view.order.size());
    view.order.swap(merged);
    view.dead = 0;
}

void zu_child_env_changed(t_envlist &head) {
    if (head.store)
        head.store->child.valid = false;
}

t_env_entry s_env_iterator::operator*() const {
    return env_slot_entry(*store, env_slot_at(*store, *at));
}

// The list's own parts: the store goes with it.
s_envlist::s_envlist() noexcept = default;

s_envlist::~s_envlist() = default;

s_envlist::s_envlist(s_envlist &&other) noexcept = default;

s_envlist &s_envlist::operator=(s_envlist &&other) noexcept = default;

s_envlist::const_iterator s_envlist::begin() const {
    if (!store)
        return const_iterator{};
    env_view_refresh(*store);
    return const_iterator{store.get(), store->view.order.data()};
}

s_envlist::const_iterator s_envlist::end() const {
    if (!store)
        return const_iterator{};
    env_view_refresh(*store);
    return const_iterator{store.get(), store->view.order.data() + store->view.order.size()};
}

size_t s_envlist::size() const {
    return store ? store->count : 0;
}

bool s_envlist::empty() const {
    return size() == 0;
}
