/*
 * Runs the export, env and unset builtins directly on lists built from "KEY=value" strings. The
 * run helpers hand the builtin a descriptor and return its status with the text that reached that
 * descriptor and descriptor 2; dump then shows what the list holds. Two tables of ArgsCase cover
 * the argument forms, and separate tests cover listings, long output and failed writes. Calls
 * within one test share its list, so their order matters.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "builtins/builtins.h"
#include "fd_capture.h"
#include "test_support.h"

namespace {

using fd_capture::run;
using fd_capture::run_full;
using test_support::dump;
using test_support::make_env;
using test_support::Strs;
// What a builtin wrote: .fd on the descriptor it was given, .err on 2.
using Captured = fd_capture::outputs;

std::string export_msg(const std::string &arg) {
    return "bash: export: `" + arg + "': not a valid identifier\n";
}

// Unlike the export message this one has no newline, so two refusals in one call are expected to
// run together on one line.
std::string unset_msg(const std::string &arg) {
    return "bash: unset: `" + arg + "': not a valid identifier";
}

TEST(Export, ListingWithoutArguments) {
    t_envlist env = make_env({"Q=x\"y\\z$", "A=1", "E="});

    // B gets no value at all, while E above has an empty one; the listing has to tell them apart,
    // as a bare B against E="".
    create_value_by_key("B", std::nullopt, env);
    create_value_by_key("N", "v", env);
    Captured c = run([&](int fd) { return zu_export(env, {}, fd); });
    EXPECT_EQ(c.status, 0);
    // Lines come in key order, not in the order of creation. The value of Q is expected raw
    // between the quotes: its own quote, backslash and dollar get no escape.
    EXPECT_EQ(c.fd, "declare -x A=\"1\"\n"
                    "declare -x B\n"
                    "declare -x E=\"\"\n"
                    "declare -x N=\"v\"\n"
                    "declare -x Q=\"x\"y\\z$\"\n");
    EXPECT_EQ(c.err, "");
    // print_export called directly has to write the same bytes as zu_export without arguments; the
    // lambda supplies the status that run expects.
    EXPECT_EQ(run([&](int fd) {
                  print_export(env, fd);
                  return 0;
              }).fd,
              c.fd);
}

TEST(Export, ListingOfEmptyListIsEmpty) {
    t_envlist env;

    Captured c = run([&](int fd) { return zu_export(env, {}, fd); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.fd, "");
}

// One row for both argument tables: the list before the call, the arguments, and the status,
// message and list expected after it. In after, a bare "A" is a variable without value and "A="
// one with an empty value. The name becomes the last part of the test's name, so it has to be
// unique within its table and hold only letters, digits or underscores.
struct ArgsCase {
    const char *name;
    Strs startup;
    Strs args;
    int status;
    std::string err;
    Strs after;
};

class ExportArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(ExportArgs, AppliesOrRefusesEachArgument) {
    const ArgsCase &p = GetParam();
    t_envlist env = make_env(p.startup);

    Captured c = run([&](int fd) { return zu_export(env, p.args, fd); });
    EXPECT_EQ(c.status, p.status);
    EXPECT_EQ(c.err, p.err);
    // With arguments export prints no listing, even when it refuses some of them.
    EXPECT_EQ(c.fd, "");
    EXPECT_EQ(dump(env), p.after);
}

// Only the first = splits, so "A==b" stores "=b" under A. "A+=x" joins to the old value, v giving
// vx, and acts as a plain set when A is absent or has no value. A bare name declares the variable
// but leaves an existing value alone. A refused argument is quoted whole in its message, value
// included, and makes the status 1, yet the arguments after it are still applied: D=3 is set after
// 1C=2 fails.
INSTANTIATE_TEST_SUITE_P(
    Args, ExportArgs,
    testing::Values(
        ArgsCase{"Set", {"A=v"}, {"B=1"}, 0, "", {"A=v", "B=1"}},
        ArgsCase{"Replace", {"A=v"}, {"A=w"}, 0, "", {"A=w"}},
        ArgsCase{"EmptyValue", {}, {"A="}, 0, "", {"A="}},
        ArgsCase{"LaterEqualsInValue", {}, {"A==b", "C=x=y"}, 0, "", {"A==b", "C=x=y"}},
        ArgsCase{"AppendToValue", {"A=v"}, {"A+=x"}, 0, "", {"A=vx"}},
        ArgsCase{"AppendToAbsent", {}, {"A+=x"}, 0, "", {"A=x"}},
        ArgsCase{"AppendToNoValue", {}, {"A", "A+=x"}, 0, "", {"A=x"}},
        ArgsCase{"AppendEmpty", {"A=v"}, {"A+="}, 0, "", {"A=v"}},
        ArgsCase{"AppendTwice", {"A=v"}, {"A+=1", "A+=2"}, 0, "", {"A=v12"}},
        ArgsCase{"DeclareAbsent", {"B=1"}, {"A"}, 0, "", {"A", "B=1"}},
        ArgsCase{"DeclareExistingKeepsValue", {"A=v"}, {"A"}, 0, "", {"A=v"}},
        ArgsCase{"DeclareEmptyValueKeepsIt", {"A="}, {"A"}, 0, "", {"A="}},
        ArgsCase{"Underscore", {}, {"_=1", "_a"}, 0, "", {"_=1", "_a"}},
        ArgsCase{"RefusedForms",
                 {"A=v"},
                 {"=x", "1A=x", "A+", "+=x", "A+B=x", "A-B", "A++=x", "", "=", "1", "\xc3\xa4=1"},
                 1,
                 export_msg("=x") + export_msg("1A=x") + export_msg("A+") + export_msg("+=x") +
                     export_msg("A+B=x") + export_msg("A-B") + export_msg("A++=x") +
                     export_msg("") + export_msg("=") + export_msg("1") + export_msg("\xc3\xa4=1"),
                 {"A=v"}},
        ArgsCase{"RefusalDoesNotStopOthers",
                 {},
                 {"B=1", "1C=2", "D=3"},
                 1,
                 export_msg("1C=2"),
                 {"B=1", "D=3"}}),
    [](const testing::TestParamInfo<ArgsCase> &info) { return std::string(info.param.name); });

TEST(Export, SetKeyValueSplitsAndJoins) {
    t_envlist env = make_env({"A=v"});
    std::string key;
    std::string value;

    // The first = ends the key, and the + before it asks for a join: the old v and the new "x=y"
    // give "vx=y".
    EXPECT_EQ(set_key_value_export(env, "A+=x=y", key, value), 0);
    EXPECT_EQ(key, "A");
    EXPECT_EQ(value, "vx=y");
    EXPECT_EQ(set_key_value_export(env, "B=", key, value), 0);
    EXPECT_EQ(key, "B");
    EXPECT_EQ(value, "");
    EXPECT_EQ(set_key_value_export(env, "=x", key, value), 1);
    // The calls above only filled key and value and left the list alone: this append starts from v
    // and gives v1, and the dump below has no B.
    EXPECT_EQ(add_export(env, "A+=1"), 0);
    EXPECT_EQ(dump(env), Strs({"A=v1"}));
}

TEST(Export, EnvListsOnlyStartupVariablesChildrenGetAllWithValues) {
    t_envlist env = make_env({"PATH=/bin", "HOME=/h"});
    Strs args = {"X=y", "PATH=/x", "D"};

    Captured c = run([&](int fd) { return zu_export(env, args, fd); });
    ASSERT_EQ(c.status, 0);
    // env shows a start-up variable with its new value, PATH=/x, but not X, which export created
    // later. A child does receive X. D has no value and is in neither.
    EXPECT_EQ(run([&](int fd) { return print_env(env, fd); }).fd, "HOME=/h\nPATH=/x\n");
    EXPECT_EQ(test_support::child_env(env), Strs({"HOME=/h", "PATH=/x", "X=y"}));

    // once removed, a start-up variable stays out of the listing even when
    // export creates it again
    Strs name = {"HOME"};
    Strs again = {"HOME=/z"};
    EXPECT_EQ(run([&](int fd) { return unset(env, name, fd); }).status, 0);
    EXPECT_EQ(run([&](int fd) { return zu_export(env, again, fd); }).status, 0);
    EXPECT_EQ(run([&](int fd) { return print_env(env, fd); }).fd, "PATH=/x\n");
    EXPECT_EQ(test_support::child_env(env), Strs({"HOME=/z", "PATH=/x", "X=y"}));
}

TEST(Env, ListsStartupVariablesInListOrder) {
    // The keys are chosen to show the order: the empty key of "=x" comes first, capitals come
    // before the small b, and both entries for A are kept, with A=0 ahead of A=1 although it was
    // given second.
    t_envlist env = make_env({"b=3", "B=2", "A=1", "A=0", "E=", "=x", "V=a\"b"});

    // Created after start-up, so C must be missing from the listing.
    create_value_by_key("C", "new", env);
    Captured c = run([&](int fd) { return print_env(env, fd); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.fd, "=x\nA=0\nA=1\nB=2\nE=\nV=a\"b\nb=3\n");
    EXPECT_EQ(c.err, "");
}

// Listings longer than the pieces they are written in arrive whole and in
// list order.
TEST(Export, LongListingsArriveWhole) {
    Strs startup;
    std::string exported;
    std::string listed;

    for (int i = 0; i < 10000; i++) {
        // Counting from 100000 gives keys of equal length, so their text order is their number
        // order and the expected listings can be built in this same loop without sorting.
        const std::string key = "V" + std::to_string(100000 + i);
        // Lengths run from 0 to 36 and letters from a to z, so lines differ in length and a lost
        // or repeated stretch shows: i = 27 gives 27 times b.
        const std::string value(i % 37, static_cast<char>('a' + i % 26));
        startup.push_back(key + "=" + value);
        exported += "declare -x " + key + "=\"" + value + "\"\n";
        listed += key + "=" + value + "\n";
    }
    t_envlist env = make_env(startup);
    // Stops the test if the listing would fit in a few pieces, as it would then not exercise the
    // joins between them.
    ASSERT_GT(exported.size(), 4 * BUILTIN_WRITE_PIECE);
    Captured e = run([&](int fd) { return zu_export(env, {}, fd); });
    Captured v = run([&](int fd) { return print_env(env, fd); });
    EXPECT_EQ(e.status, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
    EXPECT_TRUE(e.fd == exported);
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(v.fd == listed);
}

// A listing or message that cannot be written fails the builtin with one
// message naming it; a listing stops at its first failed piece.
TEST(WriteError, ListingsAndMessagesReportIt) {
    t_envlist env = make_env({"A=1", "B=2"});
    Strs many;
    for (int i = 0; i < 10000; i++)
        many.push_back("V" + std::to_string(100000 + i) + "=value");
    t_envlist big = make_env(many);
    // 1A is refused and so needs a message, whose write fails; B must be removed all the same.
    const Strs bad = {"1A", "B"};
    const Strs good = {"A"};
    const std::string full = ": write error: No space left on device\n";
    const struct {
        const char *name;
        std::function<int(int)> call;
        int status;
        std::string err;
    } cases[] = {
        {"export", [&](int fd) { return zu_export(env, {}, fd); }, 1, "korvat: export" + full},
        {"export_long", [&](int fd) { return zu_export(big, {}, fd); }, 1, "korvat: export" + full},
        {"env", [&](int fd) { return print_env(env, fd); }, 1, "korvat: env" + full},
        {"env_long", [&](int fd) { return print_env(big, fd); }, 1, "korvat: env" + full},
        {"unset_message", [&](int fd) { return unset(env, bad, fd); }, 1, "korvat: unset" + full},
        // export with arguments and a quiet unset write nothing to fail
        {"export_args", [&](int fd) { return zu_export(env, good, fd); }, 0, ""},
        {"unset_quiet", [&](int fd) { return unset(env, good, fd); }, 0, ""},
    };
    // The rows run in table order on shared lists. The listings of env come before the unset rows,
    // which remove B and then A; moved after them they would have nothing to write and so no error
    // to report.
    for (const auto &c : cases) {
        Captured got = run_full(c.call);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
    }
    EXPECT_EQ(dump(env), Strs({})) << "unset still removes what it names";
}

class Unset : public testing::TestWithParam<ArgsCase> {};

// For unset, ArgsCase::err holds what is expected on the output descriptor;
// nothing may reach descriptor 2.
TEST_P(Unset, RemovesOrReports) {
    const ArgsCase &p = GetParam();
    t_envlist env = make_env(p.startup);

    Captured c = run([&](int fd) { return unset(env, p.args, fd); });
    EXPECT_EQ(c.status, p.status);
    EXPECT_EQ(c.fd, p.err);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(dump(env), p.after);
}

// A name is judged only when the list has no such entry: an absent 1A is reported with status 1,
// but an existing 1A, an empty name or A-B is removed quietly with status 0. An absent "A+" passes
// without a message, though export refuses it. Refusals do not stop the removals after them, and a
// name that occurs twice loses both entries.
INSTANTIATE_TEST_SUITE_P(
    Args, Unset,
    testing::Values(ArgsCase{"TwoExisting", {"A=1", "B=2", "C=3"}, {"C", "A"}, 0, "", {"B=2"}},
                    ArgsCase{"NoArguments", {"A=1"}, {}, 0, "", {"A=1"}},
                    ArgsCase{"AbsentValidName", {"A=1"}, {"B", "A+"}, 0, "", {"A=1"}},
                    ArgsCase{"AbsentInvalidName", {"A=1"}, {"1A"}, 1, unset_msg("1A"), {"A=1"}},
                    ArgsCase{"AbsentEmptyName", {"A=1"}, {""}, 1, unset_msg(""), {"A=1"}},
                    ArgsCase{"MessagesAndRemovals",
                             {"A=1", "B=2"},
                             {"1A", "A", "B-C", "B"},
                             1,
                             unset_msg("1A") + unset_msg("B-C"),
                             {}},
                    ArgsCase{"ExistingInvalidNames",
                             {"1A=x", "=y", "A-B=z", "K=1"},
                             {"1A", "", "A-B"},
                             0,
                             "",
                             {"K=1"}},
                    ArgsCase{
                        "DuplicateRemovesEvery", {"A=1", "B=0", "A=2"}, {"A"}, 0, "", {"B=0"}}),
    [](const testing::TestParamInfo<ArgsCase> &info) { return std::string(info.param.name); });

// A plain test, so it runs as Unset.*, while the table above runs under the prefix Args/Unset. It
// is apart because the variable is created without a value directly in the list, not through
// make_env.
TEST(Unset, RemovesVariableDeclaredWithoutValue) {
    t_envlist env;
    Strs args = {"A"};

    create_value_by_key("A", std::nullopt, env);
    EXPECT_EQ(run([&](int fd) { return unset(env, args, fd); }).status, 0);
    EXPECT_TRUE(env.empty());
}

} // namespace
