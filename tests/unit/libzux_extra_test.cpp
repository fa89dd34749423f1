/*
 * Pins down how zu_strcmp, zu_strchri and zu_is_in differ from what the C library leads one to
 * expect, using tables of exact return values.
 */
#include <gtest/gtest.h>

#include <string>

#include "libzux/libzux.h"

namespace {

int sign(int v) {
    return (v > 0) - (v < 0);
}

// The result is the difference of the first bytes that differ, the terminator counting as 0:
// "\x80" against "A" gives -128 - 65 = -193.
TEST(ExtraCompare, StrcmpTakesBytesAsSigned) {
    const struct {
        const char *s1;
        const char *s2;
        int value;
    } cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"abc", "abd", 'c' - 'd'},
        {"a", "", 'a'},
        {"", "a", -'a'},
        {"PATH", "PATHX", -'X'},
        {"\x80", "A", -128 - 'A'},
        {"\xff", "\x01", -1 - 1},
        {"", "\xff", 1},
    };

    for (const auto &c : cases)
        EXPECT_EQ(zu_strcmp(c.s1, c.s2), c.value) << c.s1 << " / " << c.s2;
    // A byte of 128 or above orders before "A" here, after "z" in strncmp.
    EXPECT_LT(zu_strcmp("\xc3"
                        "a",
                        "A"),
              0);
    // The literal is split because a hex escape takes in every hex digit after it, the "a"
    // included.
    EXPECT_GT(sign(zu_strncmp("\xc3"
                              "a",
                              "z", 2)),
              0);
}

// The terminator is never found, unlike with strchr, and a null string gives -1; zu_is_in is not
// tried on null.
TEST(ExtraSearch, StrchriAndIsIn) {
    const struct {
        const char *str;
        char c;
        ssize_t index;
    } cases[] = {
        {nullptr, 'a', -1}, {"abc", '\0', -1}, {"", '\0', -1}, {"abc", 'c', 2},
        {"abca", 'a', 0},   {"abc", 'z', -1},  {"", 'a', -1},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(zu_strchri(c.str, c.c), c.index)
            << (c.str ? c.str : "(null)") << " '" << c.c << "'";
        if (c.str) {
            EXPECT_EQ(zu_is_in(c.str, c.c), c.index >= 0 ? 1 : 0) << c.str;
        }
    }
}

} // namespace
