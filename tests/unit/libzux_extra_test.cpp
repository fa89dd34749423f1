#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libzux/libzux.h"

namespace {

// Owns a malloc result for the length of a test.
struct Freed {
    void *p;
    ~Freed() { free(p); }
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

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
    EXPECT_GT(sign(zu_strncmp("\xc3"
                              "a",
                              "z", 2)),
              0);
}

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

TEST(ExtraCopies, StrndupOfEmptySourceIsNull) {
    const struct {
        const char *src;
        size_t n;
        const char *expected;
    } cases[] = {
        {"", 0, nullptr}, {"", 5, nullptr},  {"abc", 0, ""},     {"abc", 5, "abc"},
        {"abc", 2, "ab"}, {"abc", 3, "abc"}, {"a\nb", 2, "a\n"},
    };

    for (const auto &c : cases) {
        char *copy = zu_strndup(c.src, c.n);
        Freed guard{copy};
        if (!c.expected)
            EXPECT_EQ(copy, nullptr) << '"' << c.src << "\" n=" << c.n;
        else {
            ASSERT_NE(copy, nullptr) << '"' << c.src << "\" n=" << c.n;
            EXPECT_STREQ(copy, c.expected);
        }
    }
}

TEST(ExtraJoins, StrfjoinTreatsNullAsEmptyAndReleasesInputs) {
    // Each result owns new memory; the inputs are released by the join, which
    // the sanitizer build checks (no leak, no double release).
    const struct {
        const char *s1;
        const char *s2;
        const char *expected;
    } cases[] = {
        {nullptr, nullptr, ""}, {"ab", nullptr, "ab"}, {nullptr, "cd", "cd"},
        {"ab", "cd", "abcd"},   {"", "", ""},
    };

    for (const auto &c : cases) {
        char *s1 = c.s1 ? zu_strdup(c.s1) : nullptr;
        char *s2 = c.s2 ? zu_strdup(c.s2) : nullptr;
        char *joined = zu_strfjoin(s1, s2);
        Freed guard{joined};
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.expected);
        EXPECT_NE(joined, s1);
        EXPECT_NE(joined, s2);
    }
}

TEST(ExtraJoins, StrmergerJoinsAllOrNothing) {
    char *three = zu_strmerger(3, "a", "b", "c");
    Freed three_guard{three};
    char *two = zu_strmerger(2, "x", "");
    Freed two_guard{two};
    char *five = zu_strmerger(5, "/usr", "/", "bin", "/", "ls");
    Freed five_guard{five};

    ASSERT_NE(three, nullptr);
    EXPECT_STREQ(three, "abc");
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two, "x");
    ASSERT_NE(five, nullptr);
    EXPECT_STREQ(five, "/usr/bin/ls");
    EXPECT_EQ(zu_strmerger(3, "a", (char *)nullptr, "b"), nullptr);
    EXPECT_EQ(zu_strmerger(2, (char *)nullptr, "b"), nullptr);
    EXPECT_EQ(zu_strmerger(3, "a", "b", (char *)nullptr), nullptr);
}

TEST(ExtraRelease, ReleasersTakeNullAndCounts) {
    // Leaks and double releases are caught by the sanitizer build; here the
    // calls must also accept null arrays and stop after len arguments.
    char **first = zu_split("a:b", ':');
    char **second = zu_split("c", ':');
    char **third = zu_split("d:e:f", ':');

    ASSERT_TRUE(first && second && third);
    zu_freer_tab(nullptr);
    zu_freer_tab(third);
    zu_freer_tab_ultimate(3, first, (char **)nullptr, second);
    zu_freer_tab_ultimate(0);
    zu_freer_ultimate(3, zu_strdup("x"), malloc(8), (void *)nullptr);
    zu_freer_ultimate(0);
}

} // namespace
