#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "env/env_store.h"

namespace {

constexpr size_t k_chunk = s_env_store::k_env_chunk;
constexpr size_t k_index_first_size = 16;
// removed entries that a view may hold before a removal tidies the view up
// (and more of them than live entries)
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

// The place of key in a non-empty index: where it is, or the empty place at
// which the probe for it ends.
size_t place_of(const s_env_store &store, std::string_view key, uint32_t hash) {
    const size_t mask = store.index.size() - 1;

    for (size_t i = home_of(hash, store.index.size());; i = (i + 1) & mask) {
        const s_env_bucket &bucket = store.index[i];
        if (bucket.slot == k_env_none)
            return i;
        if (bucket.hash == hash && env_slot_at(store, bucket.slot).env.key == key)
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

// Room in the fresh list for `more` entries. Growth is geometric.
void reserve_fresh(s_env_store &store, size_t more) {
    std::vector<uint32_t> &fresh = store.view.fresh;

    if (fresh.capacity() - fresh.size() < more)
        fresh.reserve(std::max({fresh.size() + more, fresh.size() * 2, k_index_first_size}));
}

// Room for one more entry: a released slot or a free one in the last chunk,
// and a place in the fresh list. Growth is geometric; each step either
// succeeds or changes nothing that the list shows.
void reserve_slot(s_env_store &store) {
    reserve_fresh(store, 1);
    if (store.view.released != k_env_none)
        return;
    if (store.chunks.empty() || store.chunks.back().size() == k_chunk) {
        std::vector<s_env_slot> chunk;
        chunk.reserve(k_chunk);
        store.chunks.push_back(std::move(chunk));
    }
}

// Puts a removed entry's slot, which the view no longer holds, on the list
// of free slots.
void release(const s_env_store &store, uint32_t slot) {
    env_slot_at(store, slot).older = store.view.released;
    store.view.released = slot;
}

// Makes walk the entries of order again; allocates nothing once walk has
// room for order.
void rewalk(const s_env_store &store) {
    s_env_view &view = store.view;

    view.walk.clear();
    for (const uint32_t slot : view.order)
        view.walk.push_back(&env_slot_at(store, slot).env);
}

// Drops the removed entries from the view in place, keeping the order of the
// rest; allocates nothing.
void drop_removed(s_env_store &store) {
    for (std::vector<uint32_t> *slots : {&store.view.order, &store.view.fresh})
        std::erase_if(*slots, [&store](uint32_t slot) {
            if (env_slot_at(store, slot).live)
                return false;
            release(store, slot);
            return true;
        });
    store.view.dead = 0;
    rewalk(store);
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

void env_slot_add(t_envlist &head, t_env &&var) {
    s_env_store &store = env_store_of(head);
    reserve_names(store, 1);
    reserve_slot(store);
    // from here on nothing allocates: the chunk has room, the moves of the
    // strings do not throw
    const uint32_t hash = name_hash(var.key);
    s_env_bucket &bucket = store.index[place_of(store, var.key, hash)];
    const uint32_t older = bucket.slot;
    uint32_t slot;

    if (store.view.released != k_env_none) {
        slot = store.view.released;
        store.view.released = env_slot_at(store, slot).older;
        s_env_slot &reused = env_slot_at(store, slot);
        reused.env = std::move(var);
        reused.older = older;
        reused.live = true;
    } else {
        std::vector<s_env_slot> &chunk = store.chunks.back();
        slot = static_cast<uint32_t>((store.chunks.size() - 1) * k_chunk + chunk.size());
        s_env_slot &placed = chunk.emplace_back();
        placed.env = std::move(var);
        placed.live = true;
        placed.older = older;
    }
    if (older == k_env_none)
        store.names++;
    bucket = s_env_bucket{hash, slot};
    store.view.fresh.push_back(slot);
    store.count++;
    zu_child_env_changed(head);
}

void env_slot_reserve(t_envlist &head, size_t more) {
    s_env_store &store = env_store_of(head);

    reserve_names(store, more);
    reserve_fresh(store, more);
}

void env_slot_set(t_envlist &head, uint32_t slot, std::optional<std::string> &&value) {
    env_slot_at(*head.store, slot).env.value = std::move(value);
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
    // the slots stay in the view, marked, until the next refresh drops them
    while (slot != k_env_none) {
        s_env_slot &removed = env_slot_at(store, slot);
        slot = removed.older;
        // the key stays until the slot leaves the view, which is sorted by it
        removed.env.value.reset();
        removed.older = k_env_none;
        removed.live = false;
        store.count--;
        store.view.dead++;
    }
    zu_child_env_changed(head);
    return 0;
}

void env_view_refresh(const s_env_store &store) {
    s_env_view &view = store.view;

    if (view.fresh.empty() && view.dead == 0)
        return;
    std::vector<s_env_added> &added = view.added;
    std::vector<uint32_t> &merged = view.spare;
    // every allocation first: a failure leaves the old view
    added.clear();
    merged.clear();
    added.reserve(view.fresh.size());
    merged.reserve(store.count);
    view.walk.reserve(store.count);

    // latest first, so that the stable sort puts the later entry of a name
    // before the earlier one
    for (auto it = view.fresh.rbegin(); it != view.fresh.rend(); ++it) {
        const s_env_slot &slot = env_slot_at(store, *it);
        if (slot.live)
            added.push_back(s_env_added{key_prefix(slot.env.key), *it});
        else
            release(store, *it);
    }
    const auto key_of = [&store](uint32_t slot) -> const std::string & {
        return env_slot_at(store, slot).env.key;
    };
    // stable_sort takes a buffer if it can get one and works in place if not
    // (the prefixes decide most comparisons without reading the keys)
    if (added.size() > 1)
        std::stable_sort(added.begin(), added.end(),
                         [&key_of](const s_env_added &a, const s_env_added &b) {
                             if (a.prefix != b.prefix)
                                 return a.prefix < b.prefix;
                             return env_key_cmp(key_of(a.slot), key_of(b.slot)) < 0;
                         });
    // every entry in order is older than every added one, so an added entry
    // goes before the first entry of order that is not smaller (removed
    // entries keep their keys until here, so order stays sorted)
    const bool any_dead = view.dead != 0;
    const auto keep_live = [&](size_t from, size_t to) {
        if (!any_dead) {
            merged.insert(merged.end(), view.order.begin() + static_cast<std::ptrdiff_t>(from),
                          view.order.begin() + static_cast<std::ptrdiff_t>(to));
            return;
        }
        for (size_t i = from; i < to; i++) {
            if (env_slot_at(store, view.order[i]).live)
                merged.push_back(view.order[i]);
            else
                release(store, view.order[i]);
        }
    };
    size_t from = 0;
    for (const s_env_added &entry : added) {
        const uint32_t slot = entry.slot;
        const std::string &key = key_of(slot);
        const auto at =
            std::lower_bound(view.order.begin() + static_cast<std::ptrdiff_t>(from),
                             view.order.end(), key, [&key_of](uint32_t in, const std::string &k) {
                                 return env_key_cmp(key_of(in), k) < 0;
                             });
        const size_t to = static_cast<size_t>(at - view.order.begin());
        keep_live(from, to);
        merged.push_back(slot);
        from = to;
    }
    keep_live(from, view.order.size());
    // the old order's buffer is the next refresh's
    view.order.swap(merged);
    view.fresh.clear();
    view.dead = 0;
    rewalk(store);
}

void zu_child_env_changed(t_envlist &head) {
    if (head.store)
        head.store->child.valid = false;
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
    return const_iterator{store->view.walk.data()};
}

s_envlist::const_iterator s_envlist::end() const {
    if (!store)
        return const_iterator{};
    env_view_refresh(*store);
    return const_iterator{store->view.walk.data() + store->view.walk.size()};
}

size_t s_envlist::size() const {
    return store ? store->count : 0;
}

bool s_envlist::empty() const {
    return size() == 0;
}
