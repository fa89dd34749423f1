#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reference/prepare_reference.h"
#include "utils/utils.h"

namespace {

using Strs = std::vector<std::string>;

struct StateCase {
    const char *text;
    size_t n;
    int expected;
};

TEST(QuoteState, PositionDescribesTheTextBeforeIt) {
    const StateCase cases[] = {
        {"ab\"c\"d", 2, 0}, {"ab\"c\"d", 3, 2},  {"ab\"c\"d", 4, 2}, {"ab\"c\"d", 5, 0},
        {"ab\"c\"d", 6, 0}, {"ab\"c\"d", 99, 0}, {"a'b\"c'd", 4, 1}, {"a'b\"c'd", 7, 0},
        {"\"a", 9, 2},      {"\"a", 0, 0},       {"'", 1, 1},        {"", 5, 0},
        {"\"it's\"", 4, 2}, {"\"it's\"", 6, 0},  {"'\"'x", 3, 0},    {"'a'\"b", 5, 2},
        {"\"a\"'b", 5, 1},
    };

    for (const StateCase &c : cases)
        EXPECT_EQ(zu_is_in_quote(c.text, c.n), c.expected) << "text [" << c.text << "] n " << c.n;
}

// The pieces "a", "b", ... (count of them), then more.
Strs letters(size_t count, const Strs &more) {
    Strs pieces;
    for (size_t i = 0; i < count; i++)
        pieces.emplace_back(1, static_cast<char>('a' + i));
    pieces.insert(pieces.end(), more.begin(), more.end());
    return pieces;
}

struct SplitCase {
    const char *text;
    char c;
    Strs expected;
};

TEST(SplitQuoted, PiecesKeepQuotesAndBlanksAndNoneIsEmpty) {
    const SplitCase cases[] = {
        {"ls | wc", '|', {"ls ", " wc"}},
        {"|ls||wc|", '|', {"ls", "wc"}},
        {"|||", '|', {}},
        {"", '|', {}},
        {"echo \"a|b\" | cat", '|', {"echo \"a|b\" ", " cat"}},
        {"echo 'x|y'|wc", '|', {"echo 'x|y'", "wc"}},
        {"  a   b  ", ' ', {"a", "b"}},
        {"echo \"a b\"  c", ' ', {"echo", "\"a b\"", "c"}},
        {"a\"b c\"d e", ' ', {"a\"b c\"d", "e"}},
        {"    ", ' ', {}},
        {"a 'b c", ' ', {"a", "'b c"}},
        {"x \"'\" y ' \" z", ' ', {"x", "\"'\"", "y", "' \" z"}},
        {"a\tb c", ' ', {"a\tb", "c"}},
        // around the number of pieces whose bounds one scan keeps on its stack
        {"a b c d e f g h i j k l m n o p", ' ', letters(16, {})},
        {"a b c d e f g h i j k l m n o p  ", ' ', letters(16, {})},
        {"a b c d e f g h i j k l m n o p q", ' ', letters(16, {"q"})},
        {"a b c d e f g h i j k l m n o p 'q r' \"s", ' ', letters(16, {"'q r'", "\"s"})},
        {"a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|'|'|\"|\"|q", '|', letters(16, {"'|'", "\"|\"", "q"})},
    };

    for (const SplitCase &c : cases) {
        EXPECT_EQ(zu_split_quoted(c.text, c.c), c.expected) << "[" << c.text << "]";
        EXPECT_EQ(zu_seglen_quoted(c.text, c.c), c.expected.size()) << "[" << c.text << "]";
    }
}

struct RemoveCase {
    const char *text;
    const char *expected;
};

TEST(QuoteRemover, RemovesEveryPairWhereverItStands) {
    const RemoveCase cases[] = {
        {"\"abc\"", "abc"}, {"'a\"b'", "a\"b"}, {"\"a'b\"'c'", "a'bc"},
        {"\"\"", ""},       {"x''y", "xy"},     {"\"a\"b\"c\"", "abc"},
        {"\"''\"", "''"},   {"\"abc", "\"abc"}, {"it's", "it's"},
        {"'a'\"b", "a\"b"}, {"'x\"y", "'x\"y"}, {"a\"b'c\"d'e", "ab'cd'e"},
        {"''''\"", "\""},   {"", ""},
    };

    for (const RemoveCase &c : cases) {
        std::string s(c.text);

        EXPECT_EQ(&zu_quote_remover(s), &s);
        EXPECT_EQ(s, c.expected) << "[" << c.text << "]";
    }
}

// The single-pass split and quote removal against the rescanning forms.
TEST(QuoteUtilities, MatchTheRescanningFormOnGeneratedText) {
    prep::s_prng rng{20240601};

    for (int k = 0; k < 4000; k++) {
        std::string line = prep::gen_line(rng, 24);
        prep::s_tight tight(line);

        ASSERT_EQ(zu_split_quoted(tight.view(), '|'), ref::split_quoted(line, '|'))
            << "[" << line << "]";
        ASSERT_EQ(zu_split_quoted(tight.view(), ' '), ref::split_quoted(line, ' '))
            << "[" << line << "]";
        std::string removed(line);
        ASSERT_EQ(zu_quote_remover(removed), ref::quote_remover(line)) << "[" << line << "]";
    }
}

TEST(StringHelpers, ShiftReplaceCopySearchBlank) {
    const struct {
        const char *text;
        int shift;
        const char *expected;
    } shifts[] = {
        {"abcd", -2, "cd"}, {"abc", -3, ""},   {"abc", 0, "abc"},
        {"abc", 2, "abc"},  {"abc", -1, "bc"},
    };
    for (const auto &c : shifts) {
        std::string s(c.text);

        zu_strshift(s, c.shift);
        EXPECT_EQ(s, c.expected) << c.text << " by " << c.shift;
    }

    EXPECT_EQ(zu_strreplace("ls>out", " ", 3, 3), "ls> out");
    EXPECT_EQ(zu_strreplace("x$Ay", "val", 1, 3), "xvaly");
    EXPECT_EQ(zu_strreplace("abc", "", 0, 3), "");
    EXPECT_EQ(zu_strreplace("abc", "Z", 3, 3), "abcZ");
    EXPECT_EQ(zu_strreplace("$$", "", 0, 2), "");

    char dst[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(zu_strncpy(dst, "a\0b", 3), 3u);
    EXPECT_EQ(std::string(dst, 6), std::string("a\0b###", 6));

    EXPECT_EQ(zu_strnchr("A=b=c", '='), 1);
    EXPECT_EQ(zu_strnchr("abc", '='), -1);
    EXPECT_EQ(zu_strnchr("abc", '\0'), -1);
    EXPECT_EQ(zu_strnchr("abc", 'c'), 2);

    EXPECT_TRUE(zu_str_is_empty(""));
    EXPECT_TRUE(zu_str_is_empty("   "));
    EXPECT_FALSE(zu_str_is_empty(" \t "));
    EXPECT_FALSE(zu_str_is_empty("  a"));
}

} // namespace
