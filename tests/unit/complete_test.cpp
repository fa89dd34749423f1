// Completion quoting: the inserted text must read back, through korvat's own
// word split and quote removal, as the completed name.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "complete/complete.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

struct QuoteCase {
    const char *name;
    char typed;
    bool whole;
    const char *text;
    char last;
};

const QuoteCase kQuoteCases[] = {
    {"plain.txt", 0, true, "plain.txt", 0},
    {"plain.txt", 0, false, "plain.txt", 0},
    {"my dir", 0, true, "\"my dir\"", '"'},
    {"my d", 0, false, "\"my d", '"'},
    {"a<b>c|d", 0, true, "\"a<b>c|d\"", '"'},
    {"say \"hi\"", 0, true, "'say \"hi\"'", '\''},
    {"a$b", 0, true, "'a$b'", '\''},
    {"bob's", 0, true, "\"bob's\"", '"'},
    {"it's \"x\"", 0, true, "\"it's \"'\"x\"'", '\''},
    {"\"q\" it's", 0, true, "'\"q\" it'\"'s\"", '"'},
    // several matches: the common part stops where its quote cannot go on
    {"it's \"x", 0, false, "\"it's ", '"'},
    // a quote typed at the start of the word is kept
    {"plain", '"', true, "\"plain\"", '"'},
    {"plain", '\'', false, "'plain", '\''},
    {"my file", '\'', true, "'my file'", '\''},
    {"say \"hi\"", '"', true, "\"say \"'\"hi\"'", '\''},
    {"bob's", '\'', true, "'bob'\"'s\"", '"'},
    {"bob's", '\'', false, "'bob", '\''},
    {"\"x", '"', true, "\"\"'\"x'", '\''},
    // a control byte goes inside quotes, either kind
    {"a\x01b", 0, true, "\"a\x01b\"", '"'},
    {"cr\r", 0, true, "\"cr\r\"", '"'},
    {"del\x7f", '\'', true, "'del\x7f'", '\''},
};

class QuoteName : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteName, GivesTheTextAndItsLastQuote) {
    const QuoteCase &c = GetParam();
    char last = 'x';

    EXPECT_EQ(zu_quote_name(c.name, c.typed, c.whole, last), c.text);
    EXPECT_EQ(last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Names, QuoteName, ::testing::ValuesIn(kQuoteCases));

// Every whole name, quoted with or without a typed quote, is one word of a
// line to korvat and reads back as the name.
TEST(QuoteName, ReadsBackAsOneWordThroughKorvatsOwnSplit) {
    const char *names[] = {"plain",     "my dir/", "a  b",       "x|y<z>w", "say \"hi\"", "a$b",
                           "$HOME",     "bob's",   "it's \"x\"", "'\"'\"",  "\"",         "'",
                           "tab\there", "a\"$\"b", " lead",      "bell\a",  "esc\x1b[m"};
    for (const char *name : names) {
        for (char typed : {'\0', '"', '\''}) {
            char last;
            std::string text = zu_quote_name(name, typed, true, last);
            std::string line = "cat " + text + " > out";
            std::vector<std::string> words = zu_split_quoted(line, ' ');
            ASSERT_EQ(words.size(), 4u) << line;
            EXPECT_EQ(zu_quote_remover(words[1]), name) << line;
            EXPECT_EQ(zu_unquote_word(text), name) << text;
            EXPECT_EQ(zu_is_in_quote(line, line.size()), 0) << line;
        }
    }
}

TEST(UnquoteWord, RemovesPairsAndAnOpenQuote) {
    // open: the quote the word begins inside of (its opening quote stands
    // before the word)
    const struct {
        const char *word;
        char open;
        const char *name;
    } cases[] = {
        {"plain", 0, "plain"},
        {"\"my dir\"/su", 0, "my dir/su"},
        {"\"my d", 0, "my d"},
        {"'a\"b'", 0, "a\"b"},
        {"\"\"", 0, ""},
        {"x'y z'w", 0, "xy zw"},
        {"\"it's \"'\"x", 0, "it's \"x"},
        // inside an open quote the other kind is a character of the name
        {"bob'", '"', "bob'"},
        {"say \"hi", '\'', "say \"hi"},
        {"my dir\"/su", '"', "my dir/su"},
        {"it's\"'\"x", '"', "it's\"x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zu_unquote_word(c.word, c.open), c.name) << c.word;
}

TEST(InQuotes, FollowsOpeningAndClosingQuotes) {
    const char *line = "ab \"c d\" 'e \"f' g";
    // index: the byte asked about; inside: whether it lies inside quotes
    const struct {
        int index;
        bool inside;
    } cases[] = {{0, false}, {2, false},  {3, false}, {4, true},  {5, true},
                 {7, true},  {8, false},  {9, false}, {10, true}, {12, true},
                 {14, true}, {15, false}, {16, false}};
    for (const auto &c : cases)
        EXPECT_EQ(zu_in_quotes(line, c.index), c.inside) << c.index;
}

// Which words are a command's first: after a | outside quotes, and past a
// redirection's target.
TEST(WordPlace, FirstWordsOfCommandsAreCommands) {
    const struct {
        const char *line; // the line before the word
        e_word_place place;
    } cases[] = {
        {"", e_word_place::command},
        {"echo ", e_word_place::other},
        {"echo x | ", e_word_place::command},
        {"echo x |", e_word_place::command},
        {"echo x|y |  ", e_word_place::command},
        {"cat < ", e_word_place::other},
        {"cat <", e_word_place::other},
        {"cat >> ", e_word_place::other},
        {"cat << ", e_word_place::other},
        {"echo x | cat > ", e_word_place::other},
        // a redirection and its target come before the command's name
        {"< in ", e_word_place::command},
        {"<in ", e_word_place::command},
        {"> out < in ", e_word_place::command},
        {"echo x | >out ", e_word_place::command},
        {"< in cat ", e_word_place::other},
        // a | or a blank inside quotes ends nothing
        {"echo '|' ", e_word_place::other},
        {"echo \"a | ", e_word_place::other},
        {"\"my prog\" ", e_word_place::other},
        {"echo '", e_word_place::other},
        {"'<' ", e_word_place::other},
        {"> 'out file' ", e_word_place::command},
        // a quote after a backslash is a quote: korvat has no escapes
        {"echo \\\"x\\\" | ", e_word_place::command},
        // the word asked about begins before: not the one asked about
        {"ec", e_word_place::other},
    };
    for (const auto &c : cases) {
        const std::string line = c.line;
        EXPECT_EQ(zu_word_place(line, line.size()), c.place) << line;
    }
}

// Lays out `entries` in the current directory: "F/name*" an executable
// file, "F/name" a plain one, "F/name/" a folder, "F/name@to" a symbolic
// link to `to`.
void lay_out(const std::vector<std::string> &entries) {
    for (const std::string &entry : entries) {
        std::string path = entry;
        const size_t at = path.find('@');
        const std::filesystem::path folder =
            std::filesystem::path(path.substr(0, at)).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        if (at != std::string::npos)
            std::filesystem::create_symlink(path.substr(at + 1), path.substr(0, at));
        else if (path.ends_with('/'))
            std::filesystem::create_directories(path);
        else {
            const bool executable = path.ends_with('*');
            if (executable)
                path.pop_back();
            std::ofstream(path) << "#!/bin/sh\n";
            chmod(path.c_str(), executable ? 0755 : 0644);
        }
    }
}

// The names and programs of a lookup, a builtin's program empty.
std::vector<std::pair<std::string, std::string>> pairs(const t_command_names &found) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const t_command_name &c : found.names)
        out.emplace_back(c.name, zu_command_path(found, c));
    return out;
}

using Found = std::vector<std::pair<std::string, std::string>>;

struct CommandCase {
    std::vector<std::string> entries;
    const char *path;
    const char *prefix;
    Found found;
};

// What korvat would run for each name is what is offered.
TEST(CommandNames, AreTheBuiltinsAndWhatTheLookupWouldRun) {
    const CommandCase cases[] = {
        // the first folder where the name may be executed wins
        {{"a/kvz*", "b/kvz*", "b/kvy*"}, "a:b", "kv", {{"kvy", "b/kvy"}, {"kvz", "a/kvz"}}},
        {{"a/kvz", "b/kvz*"}, "a:b", "kv", {{"kvz", "b/kvz"}}},
        // a folder that may be searched passes the lookup and runs nothing:
        // its name is not offered, from any folder
        {{"a/kvz/", "b/kvz*", "b/kvy*"}, "a:b", "kv", {{"kvy", "b/kvy"}}},
        // a link counts as what it leads to
        {{"a/kvz*", "b/kvl@../a/kvz", "b/kvd@../a", "b/kvn@nowhere"},
         "a:b",
         "kv",
         {{"kvl", "b/kvl"}, {"kvz", "a/kvz"}}},
        // no name with a line feed, none that korvat takes for a path
        {{"a/kv\nx*", "a/.kvz*", "a/kvz*"},
         "a",
         "",
         {{"cd", ""},
          {"echo", ""},
          {"env", ""},
          {"exit", ""},
          {"export", ""},
          {"kvz", "a/kvz"},
          {"pwd", ""},
          {"unset", ""}}},
        // a builtin is what runs under its name
        {{"a/echo*", "a/ech2*"}, "a", "ech", {{"ech2", "a/ech2"}, {"echo", ""}}},
        // pieces that are empty, missing or not folders are passed over;
        // a folder named twice is read once
        {{"a/kvz*", "b/kvy*", "c@a"},
         "::nothere:a/kvz:c:a::b:",
         "kv",
         {{"kvy", "b/kvy"}, {"kvz", "c/kvz"}}},
        {{"a/kvz*"}, "a", "kvzz", {}},
    };
    for (const CommandCase &c : cases) {
        test_support::in_temp_dir here("korvat-complete");
        lay_out(c.entries);
        const std::string path = c.path;
        EXPECT_EQ(pairs(zu_command_names(path, c.prefix)), c.found) << c.path << " " << c.prefix;
    }
}

TEST(CommandNames, WithoutPathAreTheBuiltins) {
    EXPECT_EQ(pairs(zu_command_names(std::nullopt, "e")),
              (Found{{"echo", ""}, {"env", ""}, {"exit", ""}, {"export", ""}}));
}

TEST(CommandNames, GiveUpWhenToldTo) {
    test_support::in_temp_dir here("korvat-complete");
    lay_out({"a/kvz*"});
    const std::string path = "a";
    EXPECT_TRUE(zu_command_names(path, "", [] { return true; }).names.empty());
}

// The names that $NAME reads back as themselves, each once.
TEST(VariableNames, AreTheListsNamesThatReadBack) {
    t_envlist env =
        test_support::make_env({"HOME=/h", "HOSTX=1", "HO ME=1", "HO\"Q=1", "HO'Q=1", "HO$=1",
                                "HO|X=1", "HO\x01=1", "HOME=/again", "OTHER=1", "?=1", "=x"});
    add_sort(env, t_env{"HOLD", std::nullopt, false});

    EXPECT_EQ(zu_variable_names(env, "HO"), (test_support::Strs{"HOLD", "HOME", "HOSTX"}));
    EXPECT_EQ(zu_variable_names(env, ""), (test_support::Strs{"HOLD", "HOME", "HOSTX", "OTHER"}));
    EXPECT_TRUE(zu_variable_names(env, "HOMEX").empty());
}

} // namespace
