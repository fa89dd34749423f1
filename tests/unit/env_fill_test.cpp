/*
 * Checks the replacement of $ references in a command line, first against fixed texts, then
 * against a slower reference expansion on generated and very long ones. Each test builds its state
 * with prep::make_data, whose argument picks the variant: 0 has the usual variables, 1 a variable
 * named $, 2 no exit-code text. The result is an optional, empty when $? has to be replaced and
 * there is no text for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "../reference/prepare_reference.h"
#include "data/data.h"
#include "env/env.h"

namespace {

// The expansion over data's list and exit-code text, as the driver calls it.
std::optional<std::string> fill(const t_data &data, std::string_view text) {
    // The pointer is null when data holds no exit-code text; that matters only if the text has a
    // $? to replace.
    return zu_env_filler(data.env, data.exit_code_str.get(), text);
}

struct FillCase {
    std::string text;
    std::string expanded;
};

// googletest finds this by argument lookup and uses it to show the parameter; the brackets make
// blanks at the ends visible.
void PrintTo(const FillCase &c, std::ostream *os) {
    *os << "[" << c.text << "]";
}

class Expansion : public testing::TestWithParam<FillCase> {};

// A=hello, B="x y", C="$A", Q="'", NOPE unset, no variable named $, exit
// code text "1".
TEST_P(Expansion, ReplacesReferencesOutsideSingleQuotes) {
    const t_data data = prep::make_data(0);
    prep::s_tight tight(GetParam().text);

    EXPECT_EQ(fill(data, tight.view()), GetParam().expanded);
}

// A name runs on to a space, a double quote or the next $, so "$A/x" asks for "A/x" and gives
// nothing, while ? ends at once and "$?x" gives "1x". "$$" asks for a variable named $, so "$$$"
// leaves one $. Inserted text is not expanded again, but its quotes count for what follows: after
// $Q puts in a single quote, the $A behind the space stays as written.
INSTANTIATE_TEST_SUITE_P(
    Texts, Expansion,
    testing::Values(FillCase{"echo $A", "echo hello"}, FillCase{"echo \"$A\"", "echo \"hello\""},
                    FillCase{"echo '$A'", "echo '$A'"}, FillCase{"echo $A$A", "echo hellohello"},
                    FillCase{"echo \"$A\"x", "echo \"hello\"x"}, FillCase{"echo $?", "echo 1"},
                    FillCase{"echo $?x", "echo 1x"}, FillCase{"echo $", "echo $"},
                    FillCase{"echo $ x", "echo $ x"}, FillCase{"echo \"$\"", "echo \"$\""},
                    FillCase{"echo $\"A\"", "echo $\"A\""}, FillCase{"echo $$", "echo "},
                    FillCase{"echo a$$b", "echo ab"}, FillCase{"echo $$$", "echo $"},
                    FillCase{"echo $$?", "echo ?"}, FillCase{"echo $NOPE", "echo "},
                    FillCase{"echo $A/x", "echo "}, FillCase{"echo $A'b'", "echo quoted name"},
                    FillCase{"echo $1x", "echo "}, FillCase{"echo $C", "echo $A"},
                    FillCase{"echo \"a $B b\"", "echo \"a x y b\""},
                    FillCase{"echo \"'$A'\"", "echo \"'\""},
                    FillCase{"echo '\"$A\"'", "echo '\"$A\"'"}, FillCase{"echo $Q $A", "echo ' $A"},
                    FillCase{"it's $A", "it's $A"}, FillCase{"$A\t$A<$A|x", ""},
                    FillCase{"$EMPTY$NOVAL x", " x"}, FillCase{"echo $Q$A", "echo 'hello"},
                    FillCase{"$Q $A \"$A", "' $A \"$A"},
                    FillCase{"$D $A '$A '", "\" hello 'hello '"},
                    FillCase{"\xff$A \x80", "\xffhello \x80"}, FillCase{"", ""}));

TEST(Expansion, VariableNamedDollarAndMissingExitCodeText) {
    const t_data with_dollar = prep::make_data(1);
    const t_data no_code = prep::make_data(2);

    // Here $$ names a real variable holding "pid", so it lands between a and b.
    EXPECT_EQ(fill(with_dollar, "a$$b $?"), "apidb 127");
    // Double quotes do not prevent the failure, but single quotes do, since $? is then never
    // looked up.
    EXPECT_EQ(fill(no_code, "echo $? x"), std::nullopt);
    EXPECT_EQ(fill(no_code, "echo \"$?\""), std::nullopt);
    EXPECT_EQ(fill(no_code, "echo '$?' $A"), "echo '$?' hello");
    // a failure stays silent
    EXPECT_EQ(prep::capture_stderr([&] { (void)fill(no_code, "$?"); }), "");
}

// The text of $? is kept while the code stays and remade when it changes,
// the extremes of int and repeats included.
TEST(Expansion, ExitCodeTextFollowsEveryChange) {
    // This variant starts without a text, so the first code, 0, must create one even if the stored
    // number does not change.
    t_data data = prep::make_data(2);
    const int codes[] = {0, 0, 1, 1, 10, 1, 127, 12, 2147483647, -1, -2147483648, 0, 130, 13};

    for (const int code : codes) {
        zu_set_exit_code(data, code);
        // The text is made by this call, so it has to come between setting the code and expanding.
        // Going from 10 to 1 would show a digit left behind.
        ASSERT_EQ(zu_gen_exit_code(data), 0);
        EXPECT_EQ(fill(data, "$?"), std::to_string(code)) << code;
    }
}

TEST(Expansion, MatchesTheRescanningFormOnGeneratedTexts) {
    // The fixed seed makes a failure repeatable. One generator serves all three variants, so each
    // gets its own 4000 lines.
    prep::s_prng rng{99};

    for (int variant = 0; variant < 3; variant++) {
        const t_data data = prep::make_data(variant);

        for (int k = 0; k < 4000; k++) {
            std::string line = prep::gen_line(rng, 20);
            prep::s_tight tight(line);

            ASSERT_EQ(fill(data, tight.view()), ref::env_filler(data, line))
                << "variant " << variant << " [" << line << "]";
        }
    }
}

// A megabyte text of copies of one unit expands to the expanded unit copied,
// which the rescanning form confirms on a few copies; the text ends in $.
TEST(Expansion, MegabyteText) {
    const t_data data = prep::make_data(0);
    const std::string unit = "'$A'\"$A $B\"$A$?x$$ $G $C";
    const std::string expected_unit = *ref::env_filler(data, unit);
    const std::string expected_tail = *ref::env_filler(data, " $");

    // Copies expand independently only if no name or open quote runs from one into the next. Three
    // copies prove that before the long text relies on it.
    ASSERT_EQ(ref::env_filler(data, prep::repeat_line(unit, 3, " $")),
              prep::repeat_line(expected_unit, 3, expected_tail));

    const std::string text = prep::repeat_line(unit, 40000, " $");
    prep::s_tight tight(text);

    // The unit is 24 bytes and 40000 of them make 960000, so passing a million depends on what
    // repeat_line puts between them.
    ASSERT_GT(text.size(), 1000000u);
    EXPECT_EQ(fill(data, tight.view()), prep::repeat_line(expected_unit, 40000, expected_tail));
}

} // namespace
