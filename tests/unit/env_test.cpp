#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "env/env_store.h"
#include "libzux/libzux.h"
#include "test_support.h"

namespace {

using test_support::child_env;
using test_support::dump;
using test_support::make_env;
using test_support::Strs;
using test_support::value_address;

// The original flag of each entry, in list order.
std::vector<bool> originals(const t_envlist &head) {
    std::vector<bool> out;

    for (const t_env_entry e : head)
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
    EXPECT_EQ(get_value_by_key("A", head), std::nullopt);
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

// random_key, sometimes behind a stem of seven or eight bytes: names that
// agree in their first eight bytes, or differ only in the eighth.
std::string random_long_key(std::mt19937 &gen) {
    static const char *stems[] = {"", "LONGNAM", "LONGNAME"};
    std::uniform_int_distribution<int> pick(0, 2);

    return stems[pick(gen)] + random_key(gen);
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

    ASSERT_NE(get_value_by_key("A", head), std::nullopt);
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
        EXPECT_EQ(get_value_by_key(c.key, head), std::nullopt) << c.key;
        EXPECT_EQ(delete_by_key(c.key, head), 1) << c.key;
    }
}

TEST(Env, LookupNullForAbsentAndForNoValue) {
    t_envlist head = make_env({"A=", "C=3"});

    create_value_by_key("B", std::nullopt, head);
    EXPECT_EQ(get_value_by_key("B", head), std::nullopt);
    EXPECT_EQ(get_value_by_key("AB", head), std::nullopt);
    EXPECT_EQ(get_value_by_key("", head), std::nullopt);
    ASSERT_NE(get_value_by_key("A", head), std::nullopt);
    EXPECT_EQ(*get_value_by_key("A", head), "");
    // a view that is not the whole of its buffer
    std::string_view view = std::string_view("CX").substr(0, 1);
    ASSERT_NE(get_value_by_key(view, head), std::nullopt);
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

// Each variable is one string, NAME=value, and that string is what a program
// gets. A new value that fits is written into it (the value stays where it
// was, the programs' array follows); one that does not fit gets a new string.
TEST(Env, AValueIsWrittenIntoItsStringWhenItFits) {
    t_envlist head = make_env({"S=start"});
    create_value_by_key("A", "12345", head);
    const char *a = value_address("A", head);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(child_env(head), Strs({"A=12345", "S=start"}));

    const struct {
        const char *what;
        std::optional<std::string> value;
        bool same_place;
        Strs listing;
        Strs child;
    } steps[] = {
        {"shorter", "xy", true, {"A=xy", "S=start"}, {"A=xy", "S=start"}},
        {"empty", "", true, {"A=", "S=start"}, {"A=", "S=start"}},
        {"no value", std::nullopt, false, {"A", "S=start"}, {"S=start"}},
        {"a value again", "123", true, {"A=123", "S=start"}, {"A=123", "S=start"}},
        {"longer than the string's room",
         std::string(200, 'g'),
         false,
         {"A=" + std::string(200, 'g'), "S=start"},
         {"A=" + std::string(200, 'g'), "S=start"}},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(create_value_by_key("A", step.value, head), 0) << step.what;
        if (step.value) {
            EXPECT_EQ(value_address("A", head) == a, step.same_place) << step.what;
        }
        EXPECT_EQ(dump(head), step.listing) << step.what;
        EXPECT_EQ(child_env(head), step.child) << step.what;
    }
    // the value's own bytes as the new value: moved within the string
    const std::string_view tail = get_value_by_key("A", head)->substr(190);
    ASSERT_EQ(set_value_by_key("A", tail, head), 0);
    EXPECT_EQ(dump(head), Strs({"A=gggggggggg", "S=start"}));
}

// The process's own environment is used where it is: a program gets the
// very strings korvat started with, and a change makes a string of its own,
// never writing into the process's.
TEST(Env, TheProcessEnvironmentIsUsedWhereItIsAndNeverWritten) {
    Strs before;
    std::vector<const char *> places;
    for (char **p = environ; *p; ++p)
        if (std::strchr(*p, '=')) {
            before.push_back(*p);
            places.push_back(*p);
        }
    if (before.empty())
        GTEST_SKIP() << "the test runs with an empty environment";
    t_envlist head = init_env(environ);

    std::vector<const char *> given;
    for (char **p = zu_child_env(head); *p; ++p)
        given.push_back(*p);
    ASSERT_EQ(given.size(), places.size());
    for (const char *str : given)
        EXPECT_NE(std::find(places.begin(), places.end(), str), places.end()) << str;

    const std::string key = before[0].substr(0, before[0].find('='));
    ASSERT_EQ(create_value_by_key(key, "changed", head), 0);
    ASSERT_EQ(*get_value_by_key(key, head), "changed");
    EXPECT_EQ(std::string(places[0]), before[0]);
    EXPECT_EQ(delete_by_key(key, head), 0);
    EXPECT_EQ(create_value_by_key(key, "again", head), 0);
    for (size_t i = 0; i < places.size(); i++)
        EXPECT_EQ(std::string(places[i]), before[i]);
    Strs child = child_env(head);
    EXPECT_NE(std::find(child.begin(), child.end(), key + "=again"), child.end());
}

// The programs' environment array is made once and kept while the list stays
// as it is (an edit that finds nothing changes nothing), and follows every
// edit of the list, whichever function makes it.
TEST(Env, ChildEnvironmentFollowsEveryEditOfTheList) {
    t_envlist empty;
    EXPECT_EQ(child_env(empty), Strs());

    t_envlist head = make_env({"A=1", "B=2"});
    EXPECT_EQ(child_env(head), Strs({"A=1", "B=2"}));
    char **kept = zu_child_env(head);
    // neither lookups and walks nor edits that find nothing change the list
    EXPECT_EQ(delete_by_key("NONE", head), 1);
    EXPECT_EQ(set_value_by_key("NONE", "x", head), 1);
    EXPECT_NE(get_value_by_key("A", head), std::nullopt);
    EXPECT_EQ(dump(head).size(), 2u);
    EXPECT_EQ(zu_child_env(head), kept);

    const struct {
        const char *what;
        std::function<void()> edit;
        Strs expected;
    } steps[] = {
        {"add_sort",
         [&] {
             add_sort(head, t_env{"C", "3", false});
         },
         {"A=1", "B=2", "C=3"}},
        {"set_value_by_key", [&] { set_value_by_key("A", "9", head); }, {"A=9", "B=2", "C=3"}},
        {"set to no value", [&] { set_value_by_key("B", std::nullopt, head); }, {"A=9", "C=3"}},
        {"create over an entry",
         [&] { create_value_by_key("B", "b", head); },
         {"A=9", "B=b", "C=3"}},
        {"create a new entry",
         [&] { create_value_by_key("0", "z", head); },
         {"0=z", "A=9", "B=b", "C=3"}},
        {"delete_by_key", [&] { delete_by_key("A", head); }, {"0=z", "B=b", "C=3"}},
        {"the list moved away", [&] { t_envlist gone = std::move(head); }, {}},
        {"a new first entry", [&] { create_value_by_key("N", "1", head); }, {"N=1"}},
    };
    for (const auto &step : steps) {
        step.edit();
        EXPECT_EQ(child_env(head), step.expected) << step.what;
    }
}

TEST(Env, ManyVariables) {
    Strs startup;

    for (int i = 0; i < 10000; i++)
        startup.push_back("V" + std::to_string((i * 7919) % 10000) + "=" + std::to_string(i));
    t_envlist head = make_env(startup);
    ASSERT_EQ(head.size(), 10000u);
    std::optional<std::string> prev;
    for (const t_env_entry e : head) {
        if (prev) {
            ASSERT_LT(zu_strcmp(prev->c_str(), std::string(e.key).c_str()), 0);
        }
        prev = std::string(e.key);
    }
    for (int i = 0; i < 10000; i++) {
        const std::optional<std::string_view> v =
            get_value_by_key("V" + std::to_string((i * 7919) % 10000), head);
        ASSERT_NE(v, std::nullopt);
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

// A script of edits and walks over one list: "c K=V" create_value_by_key
// ("c K": without a value), "a K=V" add_sort, "s K=V" set_value_by_key,
// "u K" delete_by_key, and "l", which walks the list and expects listing.
// The walks come between the edits on purpose: the store orders lazily, and
// each walk merges what came since the last one.
struct EditStep {
    const char *op;
    Strs listing; // for "l"
};

struct EditCase {
    const char *name;
    Strs startup;
    std::vector<EditStep> steps;
    std::vector<bool> originals; // of the last listing
};

class EnvEdits : public testing::TestWithParam<EditCase> {};

void apply(t_envlist &head, const std::string &op) {
    const std::string arg = op.substr(2);
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));

    if (op[0] == 'c')
        create_value_by_key(key, value, head);
    else if (op[0] == 'a')
        add_sort(head, t_env{key, value, false});
    else if (op[0] == 's')
        set_value_by_key(key, value, head);
    else
        delete_by_key(key, head);
}

TEST_P(EnvEdits, EveryWalkShowsTheListOrder) {
    const EditCase &c = GetParam();
    t_envlist head = make_env(c.startup);
    size_t walks = 0;

    for (const EditStep &step : c.steps) {
        if (std::string(step.op) == "l") {
            EXPECT_EQ(dump(head), step.listing) << "walk " << walks;
            walks++;
        } else
            apply(head, step.op);
    }
    ASSERT_GT(walks, 0u);
    EXPECT_EQ(originals(head), c.originals);
    EXPECT_EQ(head.size(), c.originals.size());
}

INSTANTIATE_TEST_SUITE_P(
    Interleaved, EnvEdits,
    testing::Values(EditCase{"InsertsBetweenWalks",
                             {"M=0"},
                             {{"c Z=1", {}},
                              {"c A=2", {}},
                              {"l", {"A=2", "M=0", "Z=1"}},
                              {"c B=3", {}},
                              {"c Y=4", {}},
                              {"c AA=5", {}},
                              {"l", {"A=2", "AA=5", "B=3", "M=0", "Y=4", "Z=1"}},
                              {"c \x80=6", {}},
                              {"l", {"\x80=6", "A=2", "AA=5", "B=3", "M=0", "Y=4", "Z=1"}}},
                             {false, false, false, false, true, false, false}},
                    EditCase{"UpdatesKeepTheirPlace",
                             {"A=1", "B=2"},
                             {{"l", {"A=1", "B=2"}},
                              {"c C=3", {}},
                              {"s A=u", {}},
                              {"c C=v", {}},
                              {"c B", {}},
                              {"l", {"A=u", "B", "C=v"}}},
                             {true, true, false}},
                    EditCase{"RemovedBetweenWalksAndBeforeTheirFirstWalk",
                             {"A=1", "B=2", "C=3"},
                             {{"l", {"A=1", "B=2", "C=3"}},
                              {"c D=4", {}},
                              {"u B", {}},
                              {"u D", {}},
                              {"c E=5", {}},
                              {"l", {"A=1", "C=3", "E=5"}},
                              {"u A", {}},
                              {"u E", {}},
                              {"l", {"C=3"}}},
                             {true}},
                    EditCase{"ReaddedAfterUnsetIsNewAndAlone",
                             {"A=1", "P=old", "P=older", "Z=9"},
                             {{"l", {"A=1", "P=older", "P=old", "Z=9"}},
                              {"u P", {}},
                              {"c P=new", {}},
                              {"l", {"A=1", "P=new", "Z=9"}},
                              {"u P", {}},
                              {"l", {"A=1", "Z=9"}},
                              {"c P=again", {}},
                              {"u P", {}},
                              {"c P=last", {}},
                              {"l", {"A=1", "P=last", "Z=9"}}},
                             {true, false, true}},
                    EditCase{"AddedDuplicatesGoFirstAcrossWalks",
                             {"K=s1", "K=s2"},
                             {{"a K=n1", {}},
                              {"l", {"K=n1", "K=s2", "K=s1"}},
                              {"a K=n2", {}},
                              {"a J=j", {}},
                              {"a K=n3", {}},
                              {"l", {"J=j", "K=n3", "K=n2", "K=n1", "K=s2", "K=s1"}},
                              {"s K=x", {}},
                              {"l", {"J=j", "K=x", "K=n2", "K=n1", "K=s2", "K=s1"}},
                              {"u K", {}},
                              {"a K=back", {}},
                              {"l", {"J=j", "K=back"}}},
                             {false, false}},
                    EditCase{"EverythingRemovedThenRebuilt",
                             {"A=1", "B=2"},
                             {{"u A", {}},
                              {"u B", {}},
                              {"l", {}},
                              {"c B=3", {}},
                              {"c A=4", {}},
                              {"l", {"A=4", "B=3"}}},
                             {false, false}}),
    [](const testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

// The same edits on the store and on the slow obvious model (a vector kept in
// order by reference_insert), walks at random points: the list order, the
// lookups and the size agree throughout. Few short names over the awkward
// bytes (some behind a long common stem), so names are removed, added again
// and duplicated all the time, and enough of them that removed entries pile
// up and are tidied away.
TEST(Env, RandomEditsMatchTheModel) {
    std::mt19937 gen(7);
    Strs startup;
    std::vector<t_env> ref;

    for (int i = 0; i < 300; i++) {
        std::string key = random_long_key(gen);
        startup.push_back(key + "=s" + std::to_string(i));
        reference_insert(ref, t_env{key, "s" + std::to_string(i), true});
    }
    t_envlist head = make_env(startup);
    std::uniform_int_distribution<int> what(0, 99);
    const auto first_of = [&ref](const std::string &key) {
        return std::find_if(ref.begin(), ref.end(),
                            [&key](const t_env &e) { return e.key == key; });
    };

    for (int i = 0; i < 20000; i++) {
        const std::string key = random_long_key(gen);
        const std::string value = "v" + std::to_string(i);
        const int w = what(gen);
        const auto at = first_of(key);
        if (w < 30) {
            create_value_by_key(key, value, head);
            if (at != ref.end())
                at->value = value;
            else
                reference_insert(ref, t_env{key, value, false});
        } else if (w < 40) {
            add_sort(head, t_env{key, value, false});
            reference_insert(ref, t_env{key, value, false});
        } else if (w < 50) {
            ASSERT_EQ(set_value_by_key(key, std::nullopt, head), at == ref.end() ? 1 : 0);
            if (at != ref.end())
                at->value = std::nullopt;
        } else if (w < 85) {
            ASSERT_EQ(delete_by_key(key, head), at == ref.end() ? 1 : 0);
            std::erase_if(ref, [&key](const t_env &e) { return e.key == key; });
        } else if (w < 95) {
            ASSERT_EQ(dump(head), dump(ref)) << "after " << i << " edits";
        }
        const auto now = first_of(key);
        const std::optional<std::string_view> got = get_value_by_key(key, head);
        if (now == ref.end() || !now->value)
            ASSERT_EQ(got, std::nullopt) << key;
        else {
            ASSERT_NE(got, std::nullopt) << key;
            ASSERT_EQ(*got, *now->value) << key;
        }
        ASSERT_EQ(head.size(), ref.size());
    }
    ASSERT_EQ(dump(head), dump(ref));
    std::vector<bool> ref_originals;
    for (const t_env &e : ref)
        ref_originals.push_back(e.original);
    EXPECT_EQ(originals(head), ref_originals);
}

// A borrowed value stays where it is while other names are added (past the
// store's growth steps), walked over, removed in bulk and added again; only an
// edit of its own entry may move it.
TEST(Env, BorrowedValueOutlivesEditsOfOtherNames) {
    t_envlist head = make_env({"M=start", "P=/bin:/usr/bin"});
    const char *path = value_address("P", head);
    const char *start = value_address("M", head);
    ASSERT_NE(path, nullptr);
    ASSERT_NE(start, nullptr);

    const auto still_there = [&](const char *when) {
        EXPECT_EQ(value_address("P", head), path) << when;
        EXPECT_STREQ(path, "/bin:/usr/bin") << when;
        EXPECT_EQ(value_address("M", head), start) << when;
        EXPECT_STREQ(start, "start") << when;
    };
    for (int i = 0; i < 5000; i++)
        create_value_by_key("N" + std::to_string(i), "v", head);
    still_there("after insertions");
    EXPECT_EQ(dump(head).size(), 5002u);
    still_there("after a walk");
    for (int i = 0; i < 5000; i++)
        delete_by_key("N" + std::to_string(i), head);
    still_there("after removals");
    for (int i = 0; i < 3000; i++)
        add_sort(head, t_env{"R" + std::to_string(i), "r", false});
    still_there("after names took the removed places");
    EXPECT_EQ(env_to_strs(head).size(), 3002u);
    still_there("after the environment array");
}

// Removals alone between two walks, enough that the last one, of an absent
// name, tidies the view up (removed entries past the store's slack of 64 and
// more than those left): the next walk shows exactly what is left.
TEST(Env, WalkAfterRemovalsAloneShowsWhatIsLeft) {
    t_envlist head;
    Strs left;

    for (int i = 100; i < 200; i++)
        create_value_by_key("N" + std::to_string(i), "v", head);
    ASSERT_EQ(dump(head).size(), 100u);
    for (int i = 100; i < 200; i++) {
        if (i < 165)
            ASSERT_EQ(delete_by_key("N" + std::to_string(i), head), 0);
        else
            left.push_back("N" + std::to_string(i) + "=v");
    }
    EXPECT_EQ(delete_by_key("ABSENT", head), 1);
    EXPECT_EQ(dump(head), left);
    EXPECT_EQ(head.size(), left.size());
}

// Removals far outnumbering the entries left, with no walk in between (the
// store then tidies its view up as it goes), new names taking the freed
// places, more removals: the list and its lookups stay exact.
TEST(Env, ManyRemovalsBetweenWalks) {
    t_envlist head = make_env({"A=start"});
    std::vector<t_env> ref = {t_env{"A", "start", true}};
    const auto create = [&](const std::string &key, const std::string &value) {
        create_value_by_key(key, value, head);
        reference_insert(ref, t_env{key, value, false});
    };
    const auto remove = [&](const std::string &key) {
        ASSERT_EQ(delete_by_key(key, head), 0) << key;
        std::erase_if(ref, [&key](const t_env &e) { return e.key == key; });
    };

    for (int i = 0; i < 1000; i++)
        create("N" + std::to_string(i), "n");
    ASSERT_EQ(dump(head), dump(ref));
    for (int i = 0; i < 1000; i += 2)
        remove("N" + std::to_string(i));
    for (int i = 0; i < 300; i++)
        create("M" + std::to_string(i), "m");
    for (int i = 1; i < 1000; i += 2)
        remove("N" + std::to_string(i));
    for (int i = 0; i < 300; i += 3)
        remove("M" + std::to_string(i));
    for (int i = 0; i < 700; i++)
        create("R" + std::to_string(i), "r");
    ASSERT_EQ(head.size(), ref.size());
    ASSERT_EQ(dump(head), dump(ref));
    for (const t_env &e : ref) {
        const std::optional<std::string_view> value = get_value_by_key(e.key, head);
        ASSERT_NE(value, std::nullopt) << e.key;
        ASSERT_EQ(*value, *e.value) << e.key;
    }
    for (int i = 0; i < 1000; i += 7)
        ASSERT_EQ(get_value_by_key("N" + std::to_string(i), head), std::nullopt);
}

// Moving a list moves no entry (values borrowed before stay valid in the
// new owner) and leaves an empty list that works as a new one.
TEST(Env, MovedListKeepsItsEntriesWhereTheyAre) {
    t_envlist from = make_env({"A=1", "B=2"});
    create_value_by_key("C", "3", from);
    const char *a = value_address("A", from);
    t_envlist to = std::move(from);

    EXPECT_EQ(value_address("A", to), a);
    EXPECT_EQ(dump(to), Strs({"A=1", "B=2", "C=3"}));
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(dump(from), Strs());
    EXPECT_EQ(get_value_by_key("A", from), std::nullopt);
    EXPECT_EQ(delete_by_key("A", from), 1);
    create_value_by_key("Z", "9", from);
    EXPECT_EQ(dump(from), Strs({"Z=9"}));
    to = std::move(from);
    EXPECT_EQ(dump(to), Strs({"Z=9"}));
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(dump(from), Strs());
}

// The positions of the ordered view: the first entry not smaller than a key,
// and the first entry of a name (head.end() for none).
TEST(Env, LowerBoundAndFindInTheOrderedView) {
    t_envlist head = make_env({"B=1", "D=2", "D=3"});
    create_value_by_key("C", "4", head);
    struct {
        const char *key;
        const char *lower; // nullptr: end
        bool found;
    } cases[] = {
        {"A", "B=1", false}, {"B", "B=1", true},     {"BB", "C=4", false},
        {"D", "D=3", true},  {"DA", nullptr, false}, {"", "B=1", false},
    };
    for (const auto &c : cases) {
        const auto lower = env_lower_bound(head, c.key);
        if (!c.lower)
            EXPECT_TRUE(lower == head.end()) << c.key;
        else {
            ASSERT_FALSE(lower == head.end()) << c.key;
            EXPECT_EQ(std::string(lower->key) + "=" + std::string(*lower->value), c.lower) << c.key;
        }
        const auto found = env_find(head, c.key);
        EXPECT_EQ(found == head.end(), !c.found) << c.key;
        if (c.found) {
            EXPECT_TRUE(found == lower) << c.key;
        }
    }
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
        e_key expected;
    } cases[] = {
        {"_", e_key::name},        {"A1", e_key::name},        {"a_b", e_key::name},
        {"_9", e_key::name},       {"Z", e_key::name},         {"A+", e_key::name_plus},
        {"+", e_key::name_plus},   {"a_1+", e_key::name_plus}, {"1A", e_key::invalid},
        {"9", e_key::invalid},     {"A-B", e_key::invalid},    {"A+B", e_key::invalid},
        {"A++", e_key::invalid},   {"", e_key::invalid},       {"A-", e_key::invalid},
        {"A B", e_key::invalid},   {"=", e_key::invalid},      {"\xc3\xa4", e_key::invalid},
        {"A\xe9", e_key::invalid}, {"\xe9+", e_key::invalid},  {"1+", e_key::invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(possible_key(c.key), c.expected) << '"' << c.key << '"';
    // a view ends where it says, not at a terminator
    EXPECT_EQ(possible_key(std::string_view("AB-", 2)), e_key::name);
    EXPECT_EQ(possible_key(std::string_view("A+x", 2)), e_key::name_plus);
}

} // namespace
