#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "env/env.h"
#include "libzux/libzux.h"
#include "test_support.h"

namespace {

using test_support::dump;
using test_support::make_env;
using test_support::Strs;

// The original flag of each entry, in list order.
std::vector<bool> originals(const t_envlist &head) {
    std::vector<bool> out;

    for (const t_env &e : head)
        out.push_back(e.original);
    return out;
}

struct OrderCase {
    const char *name;
    Strs startup;
    Strs expected;
};

class EnvOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(EnvOrder, InitEnvSortsAndKeepsDuplicatesLatestFirst) {
    EXPECT_EQ(dump(make_env(GetParam().startup)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, EnvOrder,
    testing::Values(
        OrderCase{"ByteOrder", {"B=2", "a=3", "_=4", "A=1"}, {"A=1", "B=2", "_=4", "a=3"}},
        OrderCase{"PrefixFirst", {"AB=1", "A=2", "A0=3"}, {"A=2", "A0=3", "AB=1"}},
        OrderCase{
            "DuplicateLaterFirst", {"A=1", "Z=9", "A=2", "A=3"}, {"A=3", "A=2", "A=1", "Z=9"}},
        OrderCase{"SplitAtFirstEquals", {"A=b=c", "E=", "F=="}, {"A=b=c", "E=", "F=="}},
        OrderCase{"EmptyNameBeforeAscii", {"A=1", "=x", "0=z"}, {"=x", "0=z", "A=1"}},
        // bytes of 128 and above sort before every ASCII byte and before the end
        // of a name
        OrderCase{"HighBytesFirst",
                  {"A=1", "\xc3\xa4=2", "A\x80=3", "=4"},
                  {"\xc3\xa4=2", "=4", "A\x80=3", "A=1"}},
        OrderCase{"WithoutEqualsSkipped", {"NOEQ", "A=1", "", "B"}, {"A=1"}},
        OrderCase{"Empty", {}, {}}),
    [](const testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

TEST(Env, NullStartupArrayGivesEmptyList) {
    t_envlist head = init_env(nullptr);

    EXPECT_TRUE(head.empty());
    EXPECT_EQ(get_value_by_key("A", head), nullptr);
    EXPECT_TRUE(env_to_strs(head).empty());
    add_sort(head, t_env{"A", "1", false});
    EXPECT_EQ(dump(head), Strs({"A=1"}));
}

// The same ordering rules as the store, done the slow obvious way: walk to the
// first entry that is not smaller and insert before it.
void reference_insert(std::vector<t_env> &ref, t_env var) {
    size_t i = 0;

    while (i < ref.size() && zu_strcmp(var.key.c_str(), ref[i].key.c_str()) > 0)
        i++;
    ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(i), std::move(var));
}

std::string random_key(std::mt19937 &gen) {
    static const char bytes[] = {'A', 'B', 'a', '_', '0', '\x80', '\xff'};
    std::uniform_int_distribution<int> len(0, 3);
    std::uniform_int_distribution<int> pick(0, sizeof(bytes) - 1);
    std::string key;

    for (int n = len(gen); n > 0; n--)
        key.push_back(bytes[pick(gen)]);
    return key;
}

TEST(Env, InitAndAddSortMatchOneByOneInsertion) {
    std::mt19937 gen(42);
    Strs startup;
    std::vector<t_env> ref;

    // few distinct short keys over the awkward bytes: many duplicates
    for (int i = 0; i < 1500; i++) {
        std::string key = random_key(gen);
        std::string value = std::to_string(i);
        startup.push_back(key + "=" + value);
        reference_insert(ref, t_env{key, value, true});
    }
    t_envlist head = make_env(startup);
    ASSERT_EQ(dump(head), dump(ref));
    for (int i = 0; i < 1500; i++) {
        std::string key = random_key(gen);
        add_sort(head, t_env{key, "n" + std::to_string(i), false});
        reference_insert(ref, t_env{key, "n" + std::to_string(i), false});
    }
    ASSERT_EQ(dump(head), dump(ref));
    std::vector<bool> ref_originals;
    for (const t_env &e : ref)
        ref_originals.push_back(e.original);
    ASSERT_EQ(originals(head), ref_originals);
}

TEST(Env, DuplicateStartupNameSeenFirstByLookupAndUpdate) {
    t_envlist head = make_env({"A=1", "A=2"});

    ASSERT_NE(get_value_by_key("A", head), nullptr);
    EXPECT_EQ(*get_value_by_key("A", head), "2");
    EXPECT_EQ(set_value_by_key("A", "u", head), 0);
    EXPECT_EQ(dump(head), Strs({"A=u", "A=1"}));
    EXPECT_EQ(create_value_by_key("A", "c", head), 0);
    EXPECT_EQ(dump(head), Strs({"A=c", "A=1"}));
}

// Removal takes every entry of the name, so that no older duplicate is left
// to reach a started program; the neighbours stay.
TEST(Env, DeleteRemovesEveryEntryOfTheName) {
    struct {
        Strs startup;
        const char *key;
        Strs expected;
    } cases[] = {
        {{"A=1", "A=2"}, "A", {}},
        {{"B=0", "A=1", "C=9", "A=2", "A=3", "AA=4"}, "A", {"AA=4", "B=0", "C=9"}},
        {{"A=1", "A=2", "C=3"}, "C", {"A=2", "A=1"}},
    };
    for (const auto &c : cases) {
        t_envlist head = make_env(c.startup);
        EXPECT_EQ(delete_by_key(c.key, head), 0) << c.key;
        EXPECT_EQ(dump(head), c.expected) << c.key;
        EXPECT_EQ(get_value_by_key(c.key, head), nullptr) << c.key;
        EXPECT_EQ(delete_by_key(c.key, head), 1) << c.key;
    }
}

TEST(Env, LookupNullForAbsentAndForNoValue) {
    t_envlist head = make_env({"A=", "C=3"});

    create_value_by_key("B", std::nullopt, head);
    EXPECT_EQ(get_value_by_key("B", head), nullptr);
    EXPECT_EQ(get_value_by_key("AB", head), nullptr);
    EXPECT_EQ(get_value_by_key("", head), nullptr);
    ASSERT_NE(get_value_by_key("A", head), nullptr);
    EXPECT_EQ(*get_value_by_key("A", head), "");
    // a view that is not the whole of its buffer
    std::string_view view = std::string_view("CX").substr(0, 1);
    ASSERT_NE(get_value_by_key(view, head), nullptr);
    EXPECT_EQ(*get_value_by_key(view, head), "3");
}

TEST(Env, OriginalKeptByUpdatesFalseForCreated) {
    t_envlist head = make_env({"P=/bin", "Q=1"});

    EXPECT_EQ(set_value_by_key("P", "/x", head), 0);
    EXPECT_EQ(create_value_by_key("Q", std::nullopt, head), 0);
    EXPECT_EQ(create_value_by_key("N", "v", head), 0);
    EXPECT_EQ(delete_by_key("P", head), 0);
    EXPECT_EQ(create_value_by_key("P", "/y", head), 0);
    EXPECT_EQ(dump(head), Strs({"N=v", "P=/y", "Q"}));
    EXPECT_EQ(originals(head), std::vector<bool>({false, false, true}));
    // an update of an existing name never adds an entry
    EXPECT_EQ(create_value_by_key("N", "w", head), 0);
    EXPECT_EQ(dump(head), Strs({"N=w", "P=/y", "Q"}));
}

TEST(Env, SetOnAbsentNameChangesNothing) {
    t_envlist head = make_env({"A=1", "C=3"});

    EXPECT_EQ(set_value_by_key("B", "2", head), 1);
    EXPECT_EQ(set_value_by_key("", "2", head), 1);
    EXPECT_EQ(dump(head), Strs({"A=1", "C=3"}));
}

TEST(Env, DeleteFirstMiddleLastOnlyAndAbsent) {
    t_envlist head = make_env({"A=1", "B=2", "C=3", "D=4"});

    EXPECT_EQ(delete_by_key("A", head), 0);
    EXPECT_EQ(dump(head), Strs({"B=2", "C=3", "D=4"}));
    EXPECT_EQ(delete_by_key("C", head), 0);
    EXPECT_EQ(delete_by_key("D", head), 0);
    EXPECT_EQ(dump(head), Strs({"B=2"}));
    EXPECT_EQ(delete_by_key("BB", head), 1);
    EXPECT_EQ(delete_by_key("", head), 1);
    EXPECT_EQ(dump(head), Strs({"B=2"}));
    EXPECT_EQ(delete_by_key("B", head), 0);
    EXPECT_TRUE(head.empty());
    EXPECT_EQ(delete_by_key("B", head), 1);
}

TEST(Env, EnvToStrsSkipsEntriesWithoutValue) {
    t_envlist head = make_env({"Z=", "A=1", "M=a=b"});

    create_value_by_key("B", std::nullopt, head);
    create_value_by_key("C", "3", head);
    create_value_by_key("zz", std::nullopt, head);
    EXPECT_EQ(env_to_strs(head), Strs({"A=1", "C=3", "M=a=b", "Z="}));
}

TEST(Env, ManyVariables) {
    Strs startup;

    for (int i = 0; i < 10000; i++)
        startup.push_back("V" + std::to_string((i * 7919) % 10000) + "=" + std::to_string(i));
    t_envlist head = make_env(startup);
    ASSERT_EQ(head.size(), 10000u);
    const t_env *prev = nullptr;
    for (const t_env &e : head) {
        if (prev) {
            ASSERT_LT(zu_strcmp(prev->key.c_str(), e.key.c_str()), 0);
        }
        prev = &e;
    }
    for (int i = 0; i < 10000; i++) {
        const std::string *v = get_value_by_key("V" + std::to_string((i * 7919) % 10000), head);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(*v, std::to_string(i));
    }
    EXPECT_EQ(env_to_strs(head).size(), 10000u);
}

// Many new names in a scattered order, as a long export makes them: the list
// ends in the order of a plain sort, and names that are there already are
// updated in place.
TEST(Env, ManyCreatedNamesEndSorted) {
    t_envlist head = make_env({"M=start", "V5=old"});
    Strs keys;

    for (int i = 0; i < 20000; i++)
        keys.push_back("V" + std::to_string((i * 7919) % 20000));
    for (const std::string &k : keys)
        create_value_by_key(k, "v" + k, head);
    std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
        return zu_strcmp(a.c_str(), b.c_str()) < 0;
    });
    Strs expected = {"M=start"};
    for (const std::string &k : keys)
        expected.push_back(k + "=v" + k);
    EXPECT_EQ(dump(head), expected);
    EXPECT_EQ(head.size(), 20001u);
}

TEST(Env, KeyOrderIsZuStrcmpSign) {
    const char *keys[] = {"", "A", "AB", "A\x80", "B", "a", "\xff", "\x80\x80", "_", "0"};
    for (const char *a : keys)
        for (const char *b : keys) {
            const int want = zu_strcmp(a, b);
            const int got = env_key_cmp(a, b);
            EXPECT_EQ((want > 0) - (want < 0), (got > 0) - (got < 0)) << a << " " << b;
        }
}

TEST(Env, StartupStringSplit) {
    struct {
        const char *str;
        const char *key;
        const char *value;
        int eq;
    } cases[] = {
        {"A=b=c", "A", "b=c", 1}, {"A=", "A", "", 1},       {"=x", "", "x", 0},
        {"=", "", "", 0},         {"NOEQ", "NOEQ", "", -1}, {"", "", "", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_key(c.str), c.key) << c.str;
        EXPECT_EQ(get_value(c.str), c.value) << c.str;
        EXPECT_EQ(get_index(c.str, '='), c.eq) << c.str;
    }
    EXPECT_EQ(get_index("abc", 'c'), 2);
    EXPECT_EQ(get_index("abc", '\0'), -1);
}

TEST(Env, PossibleKey) {
    struct {
        const char *key;
        int expected;
    } cases[] = {
        {"_", 1},    {"A1", 1},  {"a_b", 1}, {"_9", 1},       {"Z", 1},     {"A+", 2},    {"+", 2},
        {"a_1+", 2}, {"1A", 0},  {"9", 0},   {"A-B", 0},      {"A+B", 0},   {"A++", 0},   {"", 0},
        {"A-", 0},   {"A B", 0}, {"=", 0},   {"\xc3\xa4", 0}, {"A\xe9", 0}, {"\xe9+", 0}, {"1+", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(possible_key(c.key), c.expected) << '"' << c.key << '"';
    // a view ends where it says, not at a terminator
    EXPECT_EQ(possible_key(std::string_view("AB-", 2)), 1);
    EXPECT_EQ(possible_key(std::string_view("A+x", 2)), 2);
}

} // namespace
