// Completion quoting: the inserted text must read back, through korvat's own
// word split and quote removal, as the completed name.

#include <gtest/gtest.h>

#include <string>

#include "complete/complete.h"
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

} // namespace
