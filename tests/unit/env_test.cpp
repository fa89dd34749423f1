#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "env/env.h"
#include "libzux/libzux.h"

namespace {

// A start-up environment array over copies of the given strings.
struct StartEnv {
    std::vector<std::string> strs;
    std::vector<char *> ptrs;

    explicit StartEnv(std::vector<std::string> s) : strs(std::move(s)) {
        for (std::string &str : strs)
            ptrs.push_back(str.data());
        ptrs.push_back(nullptr);
    }
    char **get() { return ptrs.data(); }
};

t_envlist make_env(std::vector<std::string> strs) {
    StartEnv e(std::move(strs));

    return init_env(e.get());
}

// "KEY=value" per entry, "KEY" for an entry without a value, in list order.
std::vector<std::string> dump(const t_envlist &head) {
    std::vector<std::string> out;

    for (const t_env &e : head)
        out.push_back(e.value ? e.key + "=" + *e.value : e.key);
    return out;
}

using Strs = std::vector<std::string>;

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
    for (size_t i = 0; i < ref.size(); i++)
        ASSERT_EQ(head[i].original, ref[i].original) << i;
}

TEST(Env, DuplicateStartupNameSeenFirstByLookupUpdateAndRemoval) {
    t_envlist head = make_env({"A=1", "A=2"});

    ASSERT_NE(get_value_by_key("A", head), nullptr);
    EXPECT_EQ(*get_value_by_key("A", head), "2");
    EXPECT_EQ(set_value_by_key("A", "u", head), 0);
    EXPECT_EQ(dump(head), Strs({"A=u", "A=1"}));
    EXPECT_EQ(delete_by_key("A", head), 0);
    EXPECT_EQ(*get_value_by_key("A", head), "1");
    EXPECT_EQ(delete_by_key("A", head), 0);
    EXPECT_EQ(get_value_by_key("A", head), nullptr);
    EXPECT_EQ(delete_by_key("A", head), 1);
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
    EXPECT_FALSE(head[0].original);
    EXPECT_FALSE(head[1].original);
    EXPECT_TRUE(head[2].original);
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
    for (size_t i = 1; i < head.size(); i++)
        ASSERT_LT(zu_strcmp(head[i - 1].key.c_str(), head[i].key.c_str()), 0);
    for (int i = 0; i < 10000; i++) {
        const std::string *v = get_value_by_key("V" + std::to_string((i * 7919) % 10000), head);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(*v, std::to_string(i));
    }
    EXPECT_EQ(env_to_strs(head).size(), 10000u);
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
