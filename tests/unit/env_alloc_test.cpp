// The store's promise under allocation failure: an edit that meets a
// std::bad_alloc leaves the list as it was (its order, its lookups, the
// values borrowed from it), and a walk that meets one leaves a list that the
// next walk shows whole. This program replaces the global operator new so
// that the n-th allocation from a point on fails, and tries every n up to
// the number the edit makes when nothing fails. (An allocation may be
// allowed to fail quietly: stable_sort then sorts without its buffer.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "env/env.h"
#include "env/env_store.h"
#include "replaced_new.h"
#include "test_support.h"

namespace {
// allocations left before one fails; negative: none fails
long g_fail_in = -1;
// allocations made so far
long g_made = 0;
} // namespace

bool test_allocation_fails(std::size_t) {
    g_made++;
    return g_fail_in >= 0 && g_fail_in-- == 0;
}

namespace {

using test_support::dump;
using test_support::Strs;
using List = std::function<t_envlist()>;
using Edit = std::function<void(t_envlist &)>;

// Names that, with P, fill the store's first chunk, whose slots are
// reserved at once (and with it the index, which grows by doubling from a
// power of two).
constexpr int k_fill = static_cast<int>(s_env_store::k_env_chunk) - 1;

// n names N0.. created one by one; walked: the list walked once after.
t_envlist created(int n, bool walked) {
    t_envlist head = test_support::make_env({"P=/bin"});

    for (int i = 0; i < n; i++)
        create_value_by_key("N" + std::to_string(i), "v", head);
    if (walked)
        head.begin();
    return head;
}

// Eight names, the most an index of the first size takes, and room made
// for `more` beyond them.
t_envlist eight_names(size_t more) {
    t_envlist head = created(7, false);

    if (more)
        env_slot_reserve(head, more);
    return head;
}

// Names removed after a walk and the list walked again: their slots wait for
// new entries.
t_envlist with_released() {
    t_envlist head = created(40, true);

    for (int i = 0; i < 40; i += 2)
        delete_by_key("N" + std::to_string(i), head);
    head.begin();
    return head;
}

// Whether a lookup of each name finds the first entry of that name in list
// order (the index and the view agree).
bool lookups_agree(const t_envlist &head) {
    std::optional<std::string_view> previous;

    for (const t_env_entry e : head) {
        if (!previous || *previous != e.key) {
            const std::optional<std::string_view> found = get_value_by_key(e.key, head);
            if (found.has_value() != e.value.has_value() ||
                (found && found->data() != e.value->data()))
                return false;
        }
        previous = e.key;
    }
    return true;
}

// Edits after the one under test, which use what it may have left behind
// (room made, slots released, a grown index): many names over more than one
// chunk, removals, a walk that releases their slots, names that take them.
// A borrowed value must stay put throughout. The list's listing after it.
Strs follow_up(t_envlist &head) {
    create_value_by_key("R0", "r", head);
    const char *first = test_support::value_address("R0", head);

    for (int i = 1; i < 1100; i++)
        create_value_by_key("R" + std::to_string(i), "r", head);
    for (int i = 1; i < 1100; i += 3)
        delete_by_key("R" + std::to_string(i), head);
    head.begin();
    for (int i = 0; i < 500; i++)
        add_sort(head, t_env{"S" + std::to_string(i), "s", false});
    EXPECT_EQ(test_support::value_address("R0", head), first);
    EXPECT_TRUE(lookups_agree(head));
    return dump(head);
}

struct AllocCase {
    const char *name;
    List list;
    Edit edit;
    int allocations; // the number the edit makes when nothing fails; -1: one or more
};

class EnvAllocFailure : public testing::TestWithParam<AllocCase> {};

TEST_P(EnvAllocFailure, AFailedEditOrWalkLeavesTheListAsItWas) {
    const AllocCase &c = GetParam();
    const Strs before = dump(c.list());
    Strs after;
    Strs later;
    long made;
    {
        t_envlist done = c.list();
        const long made_before = g_made;
        c.edit(done);
        made = g_made - made_before;
        after = dump(done);
        later = follow_up(done);
    }
    int failures = 0;

    for (long n = 0; n < made; n++) {
        t_envlist head = c.list();
        const char *path = test_support::value_address("P", head);
        bool failed = false;
        g_fail_in = n;
        try {
            c.edit(head);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        g_fail_in = -1;
        ASSERT_EQ(test_support::value_address("P", head), path) << "allocation " << n;
        if (!failed) {
            ASSERT_EQ(dump(head), after) << "allocation " << n;
            ASSERT_EQ(follow_up(head), later) << "allocation " << n;
            continue;
        }
        failures++;
        ASSERT_EQ(dump(head), before) << "allocation " << n;
        ASSERT_TRUE(lookups_agree(head)) << "allocation " << n;
        c.edit(head);
        ASSERT_EQ(dump(head), after) << "again after allocation " << n;
        ASSERT_TRUE(lookups_agree(head)) << "again after allocation " << n;
        ASSERT_EQ(follow_up(head), later) << "allocation " << n;
    }
    if (c.allocations < 0)
        EXPECT_GT(failures, 0) << "the edit allocates nothing: the case tests nothing";
    else
        EXPECT_EQ(made, c.allocations) << "allocations the edit made";
}

// longer than any string room a short value leaves
constexpr std::string_view k_long_value =
    "a value far longer than the room that a short one leaves in its string";
const Edit add_new = [](t_envlist &head) { add_sort(head, t_env{"A", "new", false}); };
const Edit add_equal = [](t_envlist &head) { add_sort(head, t_env{"N5", "again", false}); };
const Edit create_new = [](t_envlist &head) { create_value_by_key("Z", "z", head); };
// a walk only brings the view up to date; the dump after it must show it all
const Edit walk = [](t_envlist &head) { head.begin(); };

INSTANTIATE_TEST_SUITE_P(
    Store, EnvAllocFailure,
    testing::Values(
        AllocCase{"FirstEntry", [] { return t_envlist(); }, add_new, -1},
        AllocCase{"ChunkAndIndexFull", [] { return created(k_fill, false); }, add_new, -1},
        AllocCase{"ChunkAndIndexFullAfterWalk", [] { return created(k_fill, true); }, create_new,
                  -1},
        AllocCase{"EqualNameAtGrowth", [] { return created(k_fill, false); }, add_equal, -1},
        // a new variable in a place made before: its string alone
        AllocCase{"IntoReleasedSlot", with_released, add_new, 1},
        // the ninth name grows the index, unless room was made for it
        AllocCase{"IndexFullAtTheNinthName", [] { return eight_names(0); }, add_new, -1},
        AllocCase{"IntoRoomMadeBefore", [] { return eight_names(1); }, add_new, 1},
        AllocCase{"MakingRoomForMany", [] { return created(k_fill, false); },
                  [](t_envlist &head) { env_slot_reserve(head, 3000); }, -1},
        // a value that fits the variable's string is written into it; one
        // that does not, or a start-up string (never written), gets a new one
        AllocCase{"ValueRewrittenInPlace", [] { return created(3, true); },
                  [](t_envlist &head) { create_value_by_key("N1", "w", head); }, 0},
        AllocCase{"ValueDroppedInPlace", [] { return created(3, true); },
                  [](t_envlist &head) { set_value_by_key("N1", std::nullopt, head); }, 0},
        AllocCase{"ValueThatGrows", [] { return created(3, true); },
                  [](t_envlist &head) { create_value_by_key("N1", k_long_value, head); }, 1},
        AllocCase{"StartupValueChanged", [] { return created(3, true); },
                  [](t_envlist &head) { create_value_by_key("P", "/x", head); }, 1},
        // the removed one still in the view, which is sorted by its string
        AllocCase{"RemovedAndCreatedAgain",
                  [] {
                      t_envlist head = created(3, true);
                      delete_by_key("N1", head);
                      return head;
                  },
                  [](t_envlist &head) { create_value_by_key("N1", "back", head); }, 1},
        // removed entries outnumber the rest (and pass the store's slack of
        // 64), so the next removal tidies the view, in place
        AllocCase{"RemovalTidyingTheView",
                  [] {
                      t_envlist head = created(100, true);
                      for (int i = 0; i < 65; i++)
                          delete_by_key("N" + std::to_string(i), head);
                      return head;
                  },
                  [](t_envlist &head) { delete_by_key("N299", head); }, 0},
        AllocCase{"WalkMergingNewNames", [] { return created(3000, false); }, walk, -1},
        AllocCase{"WalkOverNamesRemovedBeforeTheirFirstWalk",
                  [] {
                      t_envlist head = created(100, false);
                      for (int i = 0; i < 100; i += 3)
                          delete_by_key("N" + std::to_string(i), head);
                      return head;
                  },
                  walk, -1},
        AllocCase{"WalkDroppingRemoved",
                  [] {
                      t_envlist head = created(100, true);
                      for (int i = 0; i < 100; i += 3)
                          delete_by_key("N" + std::to_string(i), head);
                      create_value_by_key("M", "m", head);
                      return head;
                  },
                  walk, -1}),
    [](const testing::TestParamInfo<AllocCase> &info) { return std::string(info.param.name); });

} // namespace
