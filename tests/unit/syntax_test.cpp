/*
 * Tests the syntax verdict on a command line in three ways: a table of fixed lines, generated
 * lines compared with a reference checker, and lines of a megabyte. Each test goes through
 * check(), which runs zu_syntax_verif on a fresh t_data and hands back the result, the text
 * written to stderr and the exit code. The first two tests also require that a rejected line
 * leaves exit code 2 and an accepted one keeps the code set beforehand.
 */
#include <gtest/gtest.h>

#include <string>

#include "../reference/prepare_reference.h"
#include "syntax/syntax.h"

namespace {

const std::string k_quote = "korvat: Quote is not closed\n";
const std::string k_pipe = "korvat: Pipe must be followed and "
                           "preced by a command or redirection\n";

// The checker's verdict, what it wrote and the exit code it left, starting
// from exit code 5.
struct Outcome {
    int result;
    std::string message;
    int exit_code;
};

Outcome check(std::string_view line) {
    t_data data{};
    prep::s_tight tight(line);
    Outcome o;

    // 5 is neither 0 nor 2, so a code left alone can be told from one reset to 0 and from one set
    // by a rejection.
    zu_set_exit_code(data, 5);
    o.message = prep::capture_stderr([&] { o.result = zu_syntax_verif(data, tight.view()); });
    o.exit_code = data.exit_code;
    return o;
}

struct SyntaxCase {
    std::string line;
    int result;
    std::string message;
};

// googletest finds this overload by argument-dependent lookup and prints the line itself when a
// case fails; the brackets make leading and trailing blanks visible.
void PrintTo(const SyntaxCase &c, std::ostream *os) {
    *os << "[" << c.line << "]";
}

class SyntaxVerdict : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxVerdict, FirstFailingCheckDecidesAlone) {
    const SyntaxCase &c = GetParam();
    Outcome o = check(c.line);

    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.message, c.message);
    // An empty message does not mean acceptance: "" and "   " are rejected silently, yet must
    // still leave 2.
    EXPECT_EQ(o.exit_code, c.result ? 2 : 5);
}

// The length of the run is not part of the message, so ">>>" and ">>>>" expect the same text.
std::string run(char c) {
    return std::string("korvat: too many ") + c + " in a row\n";
}

// Lines with two faults pin the order of the checks: "| '" reports the quote, "ls ||| >>>" the
// pipe. With two runs the leftmost is named, so "a <> b >>> c <<< d" gives '>'. Only spaces count
// as blank here: "ls | | wc" fails, but "ls |\t| wc" passes.
INSTANTIATE_TEST_SUITE_P(
    Lines, SyntaxVerdict,
    testing::Values(
        SyntaxCase{"echo \"abc", 1, k_quote}, SyntaxCase{"echo 'it\"s", 1, k_quote},
        SyntaxCase{"| '", 1, k_quote}, SyntaxCase{"echo \"it's\"", 0, ""},
        SyntaxCase{"echo 'a\"b'", 0, ""}, SyntaxCase{"", 1, ""}, SyntaxCase{"   ", 1, ""},
        SyntaxCase{"\t", 0, ""}, SyntaxCase{"| ls", 1, k_pipe}, SyntaxCase{"   | ls", 1, k_pipe},
        SyntaxCase{"ls |", 1, k_pipe}, SyntaxCase{"ls |   ", 1, k_pipe},
        SyntaxCase{"ls || wc", 1, k_pipe}, SyntaxCase{"ls | | wc", 1, k_pipe},
        SyntaxCase{"echo 'a' | | wc", 1, k_pipe}, SyntaxCase{"ls ||| >>>", 1, k_pipe},
        SyntaxCase{"cat <<< x", 1, run('<')}, SyntaxCase{"cat<<<x", 1, run('<')},
        SyntaxCase{"ls >>> f", 1, run('>')}, SyntaxCase{"ls>>>>f", 1, run('>')},
        SyntaxCase{"ls <<< \"x\"", 1, run('<')}, SyntaxCase{"a <> b >>> c <<< d", 1, run('>')},
        SyntaxCase{"echo \"|\"", 0, ""}, SyntaxCase{"echo '|'", 0, ""},
        SyntaxCase{"echo \">>>\"", 0, ""}, SyntaxCase{"\"|\"|ls", 0, ""},
        SyntaxCase{"a | \"\" | c", 0, ""}, SyntaxCase{"ls > > f", 0, ""},
        SyntaxCase{"ls <> f", 0, ""}, SyntaxCase{"ls >| wc", 0, ""}, SyntaxCase{"ls |>f", 0, ""},
        SyntaxCase{"ls<<>>f", 0, ""}, SyntaxCase{">", 0, ""}, SyntaxCase{"<<", 0, ""},
        SyntaxCase{"ls >", 0, ""}, SyntaxCase{"ls |\t| wc", 0, ""}, SyntaxCase{"echo \"x\"", 0, ""},
        SyntaxCase{"'>>>'>>", 0, ""}, SyntaxCase{"\xff | \x80", 0, ""}));

TEST(SyntaxChecker, MatchesTheRescanningFormOnGeneratedLines) {
    prep::s_prng rng{7};
    int accepted = 0;

    for (int k = 0; k < 6000; k++) {
        std::string line = prep::gen_line(rng, 16);
        ref::s_verdict expected = ref::syntax_verif(line);
        Outcome o = check(line);

        ASSERT_EQ(o.result, expected.result) << "[" << line << "]";
        ASSERT_EQ(o.message, expected.message) << "[" << line << "]";
        ASSERT_EQ(o.exit_code, expected.result ? 2 : 5) << "[" << line << "]";
        accepted += (o.result == 0);
    }
    // The generated lines reach the end of the checks, not only check 1.
    EXPECT_GT(accepted, 300);
}

// Megabyte lines, with the problem at the very end where there is one.
TEST(SyntaxChecker, MegabyteLines) {
    // The repeated text is valid by itself, with its pipe and triple '<' inside quotes, so only
    // the tail can cause a rejection.
    const std::string body = prep::repeat_line("echo \"a|b\" '<<<' $A>f<<g | wc\t-l", 32768, "");
    const struct {
        std::string tail;
        int result;
        std::string message;
    } cases[] = {
        {"", 0, ""},         {" \"", 1, k_quote},   {" |", 1, k_pipe},
        {" | |", 1, k_pipe}, {" >>>", 1, run('>')}, {" '|||", 1, k_quote},
    };

    ASSERT_GT(body.size(), 1000000u);
    for (const auto &c : cases) {
        Outcome o = check(body + c.tail);

        EXPECT_EQ(o.result, c.result) << "tail [" << c.tail << "]";
        EXPECT_EQ(o.message, c.message) << "tail [" << c.tail << "]";
    }
    // Here the whole line is one run of 1,048,576 equal characters, with no ordinary text between
    // them.
    EXPECT_EQ(check(std::string(1 << 20, '>')).message, run('>'));
    EXPECT_EQ(check(std::string(1 << 20, '|')).message, k_pipe);
    EXPECT_EQ(check(std::string(1 << 20, ' ')).result, 1);
}

} // namespace
