/*
 * Checks the quote helpers against tables of fixed results and against reference forms run on
 * generated lines. A position's state is 0 outside quotes, 1 inside single and 2 inside double
 * ones, and it depends on all the text before it; a quote of the other kind inside a quoted
 * stretch is plain text. The cursor carries that state along, while splitting and quote removal
 * are judged by the pieces or text they give. The last test covers small string helpers that have
 * no quote state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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

// The state at n is that of the first n characters: in ab"c"d, n = 3 is just past the opening
// quote and gives 2, n = 5 is past the closing one and gives 0. An n beyond the end counts as the
// end, so 99 gives 0 there, while the unclosed "a gives 2 at 9.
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

// The cursor walked over generated lines with every kind of step, chosen at
// random; `rewritten` is the text as the steps leave it (a replaced stretch
// stands for its replacement). At every stop the cursor's state is that of
// the rewritten text read from its start, and each step stops where its
// contract says.
TEST(QuoteCursor, EveryStepKeepsTheStateOfTheTextBehindIt) {
    // The quotes are not in the set, yet a run must stop at them too, as the expected position
    // below shows.
    static constexpr s_byte_set stops = zu_byte_set(" |<>");
    // Some of these hold a single quote mark, so a replacement can open or close a quote for the
    // rest of the line.
    const std::string_view fills[] = {"", "'", "\"", "a'b", "x y"};
    prep::s_prng rng{20250111};

    for (int k = 0; k < 3000; k++) {
        const std::string line = prep::gen_line(rng, 20);
        prep::s_tight tight(line);
        t_quote_cursor cur = zu_quote_cursor(tight.view());
        std::string rewritten;

        while (!zu_cursor_end(cur)) {
            SCOPED_TRACE("[" + line + "] at " + std::to_string(cur.pos));
            const size_t from = cur.pos;
            // Steps 1 to 3 may pass nothing, but 0 and 4 move by at least one character, so the
            // walk comes to its end.
            const size_t step = rng.below(5);
            if (step == 0) {
                // The state returned is the one before the character passed, since `rewritten`
                // does not hold that character yet.
                ASSERT_EQ(zu_cursor_next(cur), ref::is_in_quote(rewritten, rewritten.size()));
                ASSERT_EQ(cur.pos, from + 1);
            } else if (step == 1) {
                // inside a quote, or at an opening one: the stretch goes
                // whole; anywhere else nothing is passed
                const bool opening = cur.state == QUOTE_NONE && zu_is_quote(line[from]);
                // The search for the closing quote starts after an opening one, which would
                // otherwise be found as its own end.
                const size_t inside = opening ? from + 1 : from;
                // Worked out before the call, because passing the stretch changes cur.state.
                const bool stretch = opening || cur.state != QUOTE_NONE;
                zu_cursor_pass_quoted(cur);
                if (!stretch)
                    ASSERT_EQ(cur.pos, from);
                else if (cur.state == QUOTE_NONE)
                    // just past the closing quote: the first quote of its kind
                    ASSERT_EQ(line.find(line[cur.pos - 1], inside), cur.pos - 1);
                else {
                    // An unclosed quote takes the cursor to the end of the line, still in its
                    // state.
                    ASSERT_EQ(cur.pos, line.size());
                    ASSERT_EQ(line.find(zu_quote_char(cur.state), inside), std::string::npos);
                }
            } else if (step == 2) {
                zu_cursor_pass_run<stops>(cur);
                // The state plays no part here: a blank inside quotes ends the run as well. A
                // cursor already on a stop stays where it is.
                const size_t expected = line.find_first_of(" |<>'\"", from);
                ASSERT_EQ(cur.pos, expected == std::string::npos ? line.size() : expected);
            } else if (step == 3) {
                // Anything from `from`, which passes nothing, up to the end of the line.
                const size_t end = from + rng.below(line.size() - from + 1);
                zu_cursor_pass_to(cur, end);
                const size_t quote = line.find_first_of("'\"", from);
                // With no quote left, `quote` is npos, the largest size_t, and min gives `end`.
                ASSERT_EQ(cur.pos, std::min(end, quote));
            } else {
                // The loop runs only while characters remain, so the bound is at least 1 and the
                // stretch never leaves the line.
                const size_t len = 1 + rng.below(std::min<size_t>(3, line.size() - from));
                const std::string_view by = fills[rng.below(std::size(fills))];
                zu_cursor_replace(cur, len, by);
                // The position moves by the length taken out, while the state follows the text put
                // in: a ' replaced by nothing opens no quote.
                ASSERT_EQ(cur.pos, from + len);
                rewritten += by;
                ASSERT_EQ(cur.state, ref::is_in_quote(rewritten, rewritten.size()));
                // The replacement is already in `rewritten`; going on would add the replaced
                // characters as well.
                continue;
            }
            rewritten += line.substr(from, cur.pos - from);
            ASSERT_EQ(cur.state, ref::is_in_quote(rewritten, rewritten.size()));
        }
        // The original line is checked at every position, and once past its end.
        for (size_t n = 0; n <= line.size() + 1; n++)
            ASSERT_EQ(zu_is_in_quote(tight.view(), n), ref::is_in_quote(line, n))
                << "[" << line << "] n " << n;
    }
}

// A cursor can start inside a quote: the text then continues a quoted word.
TEST(QuoteCursor, StartsInTheQuoteTheTextIsInside) {
    // From inside single quotes, a'b"c closes them at ' and opens double ones at ", so it ends in
    // QUOTE_DOUBLE. An empty text keeps the state it started with.
    const struct {
        const char *text;
        e_quote start;
        e_quote end;
    } cases[] = {
        {"ab", QUOTE_DOUBLE, QUOTE_DOUBLE},  {"a\"b", QUOTE_DOUBLE, QUOTE_NONE},
        {"a'b", QUOTE_DOUBLE, QUOTE_DOUBLE}, {"a'b\"c", QUOTE_SINGLE, QUOTE_DOUBLE},
        {"", QUOTE_SINGLE, QUOTE_SINGLE},
    };
    for (const auto &c : cases) {
        t_quote_cursor cur = zu_quote_cursor(c.text, c.start);

        while (!zu_cursor_end(cur))
            zu_cursor_next(cur);
        EXPECT_EQ(cur.state, c.end) << c.text;
    }
}

// The pieces "a", "b", ... (count of them), then more.
Strs letters(size_t count, const Strs &more) {
    Strs pieces;
    // Each piece is a string of one character; the count must not pass 26, or the pieces run
    // beyond 'z'.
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

// Separators at the edges or in a row give no empty piece, so |ls||wc| has two. An unclosed quote
// takes the rest of the line: a 'b c splits into a and 'b c.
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
        // The count comes from a call of its own and has to agree with the pieces.
        EXPECT_EQ(zu_seglen_quoted(c.text, c.c), c.expected.size()) << "[" << c.text << "]";
    }
}

struct RemoveCase {
    const char *text;
    const char *expected;
};

// Only closed pairs go, and the result is not scanned again: a"b'c"d'e loses its double quotes,
// the ' inside them was plain text and the later ' has no partner, so ab'cd'e keeps both.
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

        // The text is changed in place and the same string is returned, hence the comparison of
        // addresses.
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
        // A copy, since the remover changes its argument and the reference needs the line as
        // generated.
        std::string removed(line);
        ASSERT_EQ(zu_quote_remover(removed), ref::quote_remover(line)) << "[" << line << "]";
    }
}

TEST(StringHelpers, ShiftReplaceCopySearchBlank) {
    // A negative shift drops that many characters from the front; zero or a positive one leaves
    // the text alone.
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

    // The two numbers are a start and an end not included: 3, 3 inserts without removing, and 1, 3
    // takes out $A from x$Ay.
    EXPECT_EQ(zu_strreplace("ls>out", " ", 3, 3), "ls> out");
    EXPECT_EQ(zu_strreplace("x$Ay", "val", 1, 3), "xvaly");
    EXPECT_EQ(zu_strreplace("abc", "", 0, 3), "");
    EXPECT_EQ(zu_strreplace("abc", "Z", 3, 3), "abcZ");
    EXPECT_EQ(zu_strreplace("$$", "", 0, 2), "");

    char dst[6] = {'#', '#', '#', '#', '#', '#'};
    // Exactly three bytes are copied, the NUL among them, and no terminator is added: the # after
    // them stay.
    EXPECT_EQ(zu_strncpy(dst, "a\0b", 3), 3u);
    EXPECT_EQ(std::string(dst, 6), std::string("a\0b###", 6));

    EXPECT_EQ(zu_strnchr("A=b=c", '='), 1);
    EXPECT_EQ(zu_strnchr("abc", '='), -1);
    // The terminator is not part of the searched text, so looking for it finds nothing.
    EXPECT_EQ(zu_strnchr("abc", '\0'), -1);
    EXPECT_EQ(zu_strnchr("abc", 'c'), 2);

    EXPECT_TRUE(zu_str_is_empty(""));
    EXPECT_TRUE(zu_str_is_empty("   "));
    // Only spaces count as blank; a tab is content, as it is for the split on spaces.
    EXPECT_FALSE(zu_str_is_empty(" \t "));
    EXPECT_FALSE(zu_str_is_empty("  a"));
}

} // namespace
