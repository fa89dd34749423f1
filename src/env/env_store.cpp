#include <algorithm>
#include <bit>
#include <utility>

#include "env/env.h"

namespace {

constexpr size_t k_chunk = s_envlist::k_env_chunk;
constexpr size_t k_index_first_size = 16;
// removed entries that a view may hold before a removal tidies the view up
// (and more of them than live entries)
constexpr size_t k_dead_allowed = 64;

// FNV-1a over the bytes, folded to 32 bits.
uint32_t name_hash(std::string_view key) {
    uint64_t h = 0xcbf29ce484222325u;

    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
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
size_t place_of(const t_envlist &head, std::string_view key, uint32_t hash) {
    const size_t mask = head.index.size() - 1;

    for (size_t i = home_of(hash, head.index.size());; i = (i + 1) & mask) {
        const s_env_bucket &bucket = head.index[i];
        if (bucket.slot == k_env_none)
            return i;
        if (bucket.hash == hash && env_slot_at(head, bucket.slot).env.key == key)
            return i;
    }
}

// Room in the index for one more name, at most half of it used. A grown
// index is built aside, so a failure leaves the old one.
void reserve_name(t_envlist &head) {
    if ((head.names + 1) * 2 <= head.index.size())
        return;
    const size_t size = head.index.empty() ? k_index_first_size : head.index.size() * 2;
    const size_t mask = size - 1;
    std::vector<s_env_bucket> grown(size, s_env_bucket{0, k_env_none});

    for (const s_env_bucket &bucket : head.index) {
        if (bucket.slot == k_env_none)
            continue;
        size_t i = home_of(bucket.hash, size);
        while (grown[i].slot != k_env_none)
            i = (i + 1) & mask;
        grown[i] = bucket;
    }
    head.index.swap(grown);
}

// Empties a used place of the index; the names probed past it move back, so
// that no probe stops early (no markers of removed names are left).
void erase_place(t_envlist &head, size_t hole) {
    const size_t size = head.index.size();
    const size_t mask = size - 1;

    for (size_t j = (hole + 1) & mask; head.index[j].slot != k_env_none; j = (j + 1) & mask) {
        const size_t home = home_of(head.index[j].hash, size);
        // it may fill the hole unless its probe starts after the hole
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            head.index[hole] = head.index[j];
            hole = j;
        }
    }
    head.index[hole] = s_env_bucket{0, k_env_none};
    head.names--;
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

// Room for one more entry: a released slot or a free one in the last chunk,
// and a place in the fresh list. Growth is geometric; each step either
// succeeds or changes nothing that the list shows.
void reserve_slot(t_envlist &head) {
    std::vector<uint32_t> &fresh = head.view.fresh;

    if (fresh.size() == fresh.capacity())
        fresh.reserve(fresh.empty() ? k_index_first_size : fresh.size() * 2);
    if (head.view.released != k_env_none)
        return;
    if (head.chunks.empty() || head.chunks.back().size() == k_chunk) {
        std::vector<s_env_slot> chunk;
        chunk.reserve(k_chunk);
        head.chunks.push_back(std::move(chunk));
    }
}

// Puts a removed entry's slot, which the view no longer holds, on the list
// of free slots.
void release(const t_envlist &head, uint32_t slot) {
    env_slot_at(head, slot).older = head.view.released;
    head.view.released = slot;
}

// Drops the removed entries from the view in place, keeping the order of the
// rest; allocates nothing.
void drop_removed(t_envlist &head) {
    for (std::vector<uint32_t> *slots : {&head.view.order, &head.view.fresh})
        std::erase_if(*slots, [&head](uint32_t slot) {
            if (env_slot_at(head, slot).live)
                return false;
            release(head, slot);
            return true;
        });
    head.view.dead = 0;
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

const s_env_slot &env_slot_at(const t_envlist &head, uint32_t slot) {
    return head.chunks[slot / k_chunk][slot % k_chunk];
}

s_env_slot &env_slot_at(t_envlist &head, uint32_t slot) {
    return head.chunks[slot / k_chunk][slot % k_chunk];
}

uint32_t env_slot_find(const t_envlist &head, std::string_view key) {
    if (head.names == 0)
        return k_env_none;
    return head.index[place_of(head, key, name_hash(key))].slot;
}

void env_slot_add(t_envlist &head, t_env &&var) {
    reserve_name(head);
    reserve_slot(head);
    // from here on nothing allocates: the chunk has room, the moves of the
    // strings do not throw
    const uint32_t hash = name_hash(var.key);
    s_env_bucket &bucket = head.index[place_of(head, var.key, hash)];
    const uint32_t older = bucket.slot;
    uint32_t slot;

    if (head.view.released != k_env_none) {
        slot = head.view.released;
        head.view.released = env_slot_at(head, slot).older;
        s_env_slot &reused = env_slot_at(head, slot);
        reused.env = std::move(var);
        reused.older = older;
        reused.live = true;
    } else {
        std::vector<s_env_slot> &chunk = head.chunks.back();
        slot = static_cast<uint32_t>((head.chunks.size() - 1) * k_chunk + chunk.size());
        chunk.push_back(s_env_slot{std::move(var), true, older});
    }
    if (older == k_env_none)
        head.names++;
    bucket = s_env_bucket{hash, slot};
    head.view.fresh.push_back(slot);
    head.count++;
}

int env_slot_remove(t_envlist &head, std::string_view key) {
    if (head.names == 0)
        return 1;
    if (head.view.dead > k_dead_allowed && head.view.dead > head.count)
        drop_removed(head);
    const size_t place = place_of(head, key, name_hash(key));
    uint32_t slot = head.index[place].slot;

    if (slot == k_env_none)
        return 1;
    erase_place(head, place);
    // the slots stay in the view, marked, until the next refresh drops them
    while (slot != k_env_none) {
        s_env_slot &removed = env_slot_at(head, slot);
        slot = removed.older;
        // the key stays until the slot leaves the view, which is sorted by it
        removed.env.value.reset();
        removed.older = k_env_none;
        removed.live = false;
        head.count--;
        head.view.dead++;
    }
    return 0;
}

void env_view_refresh(const t_envlist &head) {
    s_env_view &view = head.view;

    if (view.fresh.empty() && view.dead == 0)
        return;
    std::vector<s_env_added> &added = view.added;
    std::vector<uint32_t> &merged = view.spare;
    // every allocation first: a failure leaves the old view
    added.clear();
    merged.clear();
    added.reserve(view.fresh.size());
    merged.reserve(head.count);

    // latest first, so that the stable sort puts the later entry of a name
    // before the earlier one
    for (auto it = view.fresh.rbegin(); it != view.fresh.rend(); ++it) {
        const s_env_slot &slot = env_slot_at(head, *it);
        if (slot.live)
            added.push_back(s_env_added{key_prefix(slot.env.key), *it});
        else
            release(head, *it);
    }
    const auto key_of = [&head](uint32_t slot) -> const std::string & {
        return env_slot_at(head, slot).env.key;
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
            if (env_slot_at(head, view.order[i]).live)
                merged.push_back(view.order[i]);
            else
                release(head, view.order[i]);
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
}

s_envlist::s_envlist(s_envlist &&other) noexcept
    : chunks(std::move(other.chunks)), index(std::move(other.index)),
      names(std::exchange(other.names, 0)), count(std::exchange(other.count, 0)),
      view(std::exchange(other.view, s_env_view{})) {}

s_envlist &s_envlist::operator=(s_envlist &&other) noexcept {
    if (this == &other)
        return *this;
    chunks = std::move(other.chunks);
    index = std::move(other.index);
    names = std::exchange(other.names, 0);
    count = std::exchange(other.count, 0);
    view = std::exchange(other.view, s_env_view{});
    return *this;
}

s_envlist::const_iterator s_envlist::begin() const {
    env_view_refresh(*this);
    return const_iterator{this, view.order.data()};
}

s_envlist::const_iterator s_envlist::end() const {
    env_view_refresh(*this);
    return const_iterator{this, view.order.data() + view.order.size()};
}
