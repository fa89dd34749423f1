/*
 * Checks zu_formater, which sets off the operators <, > and | with blanks, squeezes runs of blanks
 * and expands variables. Short lines are compared with results written by hand, generated lines
 * with what ref::formater gives, and very long ones with a result built by copying. Each test
 * first takes its t_data from prep::make_data, whose argument selects a variant. Where a line goes
 * in through a prep::s_tight, that object must outlive the call that uses its view.
 */
#include <gtest/gtest.h>

#include <string>

#include "../reference/prepare_reference.h"
#include "format/format.h"

namespace {

struct FormatCase {
    std::string raw;
    std::string prepared;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << "[" << c.raw << "]";
}

class FormatLine : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatLine, PreparedFormBlankForBlank) {
    const t_data data = prep::make_data(0);
    prep::s_tight tight(GetParam().raw);

    EXPECT_EQ(zu_formater(data, tight.view()), GetParam().prepared);
}

// Equal operators side by side stay together (<< >>) while different ones are parted (< >). A tab
// is kept and not counted as a blank, so one is still added after it. Outside quotes trailing
// blanks go and leading ones shrink to one, yet an empty line gives one blank.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatLine,
    testing::Values(
        FormatCase{"ls>out", "ls > out"}, FormatCase{"ls  >  out", "ls > out"},
        FormatCase{"ls > out", "ls > out"}, FormatCase{"cat<<EOF|wc", "cat << EOF | wc"},
        FormatCase{"cat <f|wc>o", "cat < f | wc > o"}, FormatCase{"echo a>>b<c", "echo a >> b < c"},
        FormatCase{">>out", ">> out"}, FormatCase{"<in cat", "< in cat"},
        FormatCase{"a<>b", "a < > b"}, FormatCase{"ls >|wc", "ls > | wc"},
        FormatCase{"a   b", "a b"}, FormatCase{"  ls  ", " ls"}, FormatCase{"ls >", "ls >"},
        FormatCase{"ls >>", "ls >>"}, FormatCase{"echo \"a>b\"", "echo \"a>b\""},
        FormatCase{"echo \">\"", "echo \">\""}, FormatCase{"echo \"a\">b", "echo \"a\" > b"},
        FormatCase{"\"a\"|b", "\"a\" | b"}, FormatCase{"echo 'a'|cat", "echo 'a' | cat"},
        FormatCase{"echo \"a   b\"", "echo \"a   b\""},
        FormatCase{"echo 'a  b'  c", "echo 'a  b' c"}, FormatCase{"ls\t>out", "ls\t > out"},
        FormatCase{"a<<>>|b", "a << >> | b"}, FormatCase{"'|'<'x'", "'|' < 'x'"},
        FormatCase{"", " "}, FormatCase{"    ", " "},
        // an unclosed quote protects the rest of the line
        FormatCase{"echo \"a  b", "echo \"a  b"}, FormatCase{"echo \"a>  ", "echo \"a> "},
        FormatCase{"x 'a>", "x 'a>"}));

// A name that expands to nothing leaves the blanks on both sides of it, hence two in "echo  x";
// the > that $E brings in stays unspaced.
TEST(Formatter, ExpandsAfterSpacingAndDoesNotCollapseAgain) {
    const t_data data = prep::make_data(0);

    EXPECT_EQ(zu_formater(data, "echo $NOPE x"), "echo  x");
    EXPECT_EQ(zu_formater(data, "echo $NOPE"), "echo ");
    EXPECT_EQ(zu_formater(data, "echo $A>f"), "echo hello > f");
    EXPECT_EQ(zu_formater(data, "echo $E"), "echo a | b>c");
    EXPECT_EQ(zu_formater(data, "echo $?|cat"), "echo 1 | cat");

    // With variant 2 an unquoted $? makes the call return no value at all; in single quotes it is
    // plain text.
    const t_data no_code = prep::make_data(2);
    EXPECT_EQ(zu_formater(no_code, "echo $?|cat"), std::nullopt);
    EXPECT_EQ(zu_formater(no_code, "echo '$?'|cat"), "echo '$?' | cat");
}

TEST(Formatter, MatchesTheRescanningFormOnGeneratedLines) {
    // The seed is fixed and the generator runs on from one variant to the next, so the variants do
    // not repeat each other's lines.
    prep::s_prng rng{424242};

    for (int variant = 0; variant < 3; variant++) {
        const t_data data = prep::make_data(variant);

        for (int k = 0; k < 3000; k++) {
            std::string line = prep::gen_line(rng, 20);
            prep::s_tight tight(line);

            ASSERT_EQ(zu_formater(data, tight.view()), ref::formater(data, line))
                << "variant " << variant << " [" << line << "]";
        }
    }
}

// A megabyte line made of copies of one unit: its prepared form is the
// prepared unit copied, which the rescanning form confirms on a few copies.
TEST(Formatter, MegabyteLine) {
    const t_data data = prep::make_data(0);
    const std::string unit = "echo \"a|b  c\">o<<i 'x $A  y'$A|wc   -l$B>>x\xc3\xa9$?<>$";
    const std::string tail = " \"x>  $A  |";
    const std::string expected_unit = *ref::formater(data, unit);
    // The prepared tail begins with one blank, cut off here and put back by hand in the expected
    // lines.
    const std::string expected_tail = ref::formater(data, tail)->substr(1);

    ASSERT_EQ(ref::formater(data, prep::repeat_line(unit, 3, tail)),
              prep::repeat_line(expected_unit, 3, " " + expected_tail));

    const std::string line = prep::repeat_line(unit, 20000, tail);
    prep::s_tight tight(line);

    // 20000 copies of the 50-byte unit make 1,000,000 bytes, and the tail takes the line past the
    // bound.
    ASSERT_GT(line.size(), 1000000u);
    EXPECT_EQ(zu_formater(data, tight.view()),
              prep::repeat_line(expected_unit, 20000, " " + expected_tail));
}

// Megabyte lines of one pathological pattern.
TEST(Formatter, MegabyteRunsOfOperatorsBlanksAndDollars) {
    const t_data data = prep::make_data(0);
    std::string mixed;
    std::string spaced;

    // Neighbours always differ, so each byte is an operator of its own: "<>|<" becomes "< > | <",
    // with no blank before the first.
    for (size_t k = 0; k < 350000; k++) {
        mixed += "<>|"[k % 3];
        spaced += (k ? " " : "");
        spaced += "<>|"[k % 3];
    }
    const struct {
        std::string line;
        std::string prepared;
    } cases[] = {
        {mixed, spaced},
        {"a" + std::string(1 << 20, ' ') + "b", "a b"},
        {"'" + std::string(1 << 20, ' ') + "'", "'" + std::string(1 << 20, ' ') + "'"},
        {std::string((1 << 20) + 1, '$'), "$"},
        {"x" + std::string(1 << 20, '>'), "x " + std::string(1 << 20, '>')},
    };

    for (const auto &c : cases) {
        prep::s_tight tight(c.line);

        EXPECT_EQ(zu_formater(data, tight.view()), c.prepared)
            << "line of " << c.line.size() << " bytes";
    }
}

} // namespace
