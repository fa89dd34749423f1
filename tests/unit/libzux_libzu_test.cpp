/*
 * Tests the character, string, number and output helpers of libzux, mostly by running a table of
 * inputs through one function per test. Strings returned by zu_itoa and zu_strdup belong to the
 * caller and are handed to a Freed guard. The output helpers are run through
 * fd_capture::into_pipe, which gives back both the bytes and the number of writes they came in.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "fd_capture.h"
#include "libzux/libzux.h"

namespace {

// Owns a malloc result for the length of a test.
struct Freed {
    // May be null, since free() then does nothing; so a guard can be set up before the pointer is
    // checked, and a failed ASSERT still releases it.
    void *p;
    ~Freed() { free(p); }
};

TEST(LibzuClasses, EveryByteAgainstItsSet) {
    const std::string digits("0123456789");
    const std::string spaces(" \t\n\v\f\r");

    // Starts at -1, the usual EOF, and covers every byte value. The results must be exactly 0 or
    // 1, where the C functions promise only nonzero.
    for (int c = -1; c < 256; ++c) {
        bool digit = c >= 0 && digits.find((char)c) != std::string::npos;
        bool space = c > 0 && spaces.find((char)c) != std::string::npos;

        EXPECT_EQ(zu_isdigit(c), digit ? 1 : 0) << c;
        EXPECT_EQ(zu_isspace(c), space ? 1 : 0) << c;
    }
}

TEST(LibzuSearch, Strlen) {
    EXPECT_EQ(zu_strlen(nullptr), 0u);
    EXPECT_EQ(zu_strlen(""), 0u);
    EXPECT_EQ(zu_strlen("abcb"), 4u);
}

// Bytes compare as unsigned here, so "\x80" comes after "z". A count of 0 makes any two strings
// equal, and a count past the end stops at the terminator.
TEST(LibzuSearch, Strncmp) {
    const struct {
        const char *s1;
        const char *s2;
        size_t n;
        int sign;
    } cases[] = {
        {"abc", "abd", 0, 0}, {"abc", "abd", 2, 0},   {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
        {"ab", "abc", 5, -1}, {"abc", "abc", 100, 0}, {"\x80", "z", 1, 1},   {"z", "\xff", 1, -1},
    };

    for (const auto &c : cases) {
        int r = zu_strncmp(c.s1, c.s2, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.s1 << " / " << c.s2 << " n=" << c.n;
    }
    // The value is the byte difference itself, not just its sign: 99 - 100 = -1, then 128 - 65 =
    // 63.
    EXPECT_EQ(zu_strncmp("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(zu_strncmp("\x80", "A", 1), 0x80 - 'A');
}

// Only one sign is taken, and a digit must follow it at once. Too large a number keeps its low 32
// bits: 4294967297 is 2^32 + 1 and gives 1, 2147483648 gives INT_MIN.
TEST(LibzuNumbers, Atoi) {
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"  -12abc", -12},
        {"+-1", 0},
        {"--1", 0},
        {"", 0},
        {"abc", 0},
        {"\t\n\v\f\r 42", 42},
        {"+7", 7},
        {"- 1", 0},
        {"007x", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"4294967297", 1},
        {"2147483648", INT_MIN},
    };

    for (const auto &c : cases)
        EXPECT_EQ(zu_atoi(c.text), c.value) << '"' << c.text << '"';
}

// INT_MIN is the edge case: its magnitude does not fit in an int, so negating it first would
// overflow.
TEST(LibzuNumbers, Itoa) {
    const struct {
        int n;
        const char *text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-100, "-100"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };

    for (const auto &c : cases) {
        char *s = zu_itoa(c.n);
        Freed guard{s};
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.text);
    }
}

TEST(LibzuCopies, Strdup) {
    const char *src = "abc";
    char *copy = zu_strdup(src);
    Freed guard{copy};

    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_STREQ(copy, "abc");
}

// Each call puts its bytes out in one write; nothing to write, no write.
TEST(LibzuOutput, OneWritePerCallAndNullWritesNothing) {
    // A null string puts out nothing, not even the line feed that zu_putendl_fd adds to an empty
    // one.
    const struct {
        const char *name;
        std::function<void(int)> call;
        std::string expected;
    } cases[] = {
        {"str", [](int fd) { zu_putstr_fd("hello", fd); }, "hello"},
        {"str_empty", [](int fd) { zu_putstr_fd("", fd); }, ""},
        {"str_null", [](int fd) { zu_putstr_fd(nullptr, fd); }, ""},
        {"endl", [](int fd) { zu_putendl_fd("ab", fd); }, "ab\n"},
        {"endl_empty", [](int fd) { zu_putendl_fd("", fd); }, "\n"},
        {"endl_null", [](int fd) { zu_putendl_fd(nullptr, fd); }, ""},
    };

    for (const auto &c : cases) {
        // a packet-mode pipe: each write is its own packet
        const fd_capture::piped got = fd_capture::into_pipe(c.call, fd_capture::mode::packets);
        EXPECT_EQ(got.bytes, c.expected) << c.name;
        EXPECT_EQ(got.writes, c.expected.empty() ? 0u : 1u) << c.name;
    }

    // a line longer than a t_zu_out: the text from its own memory, then the
    // line feed
    const std::string line(3000, 'L');
    // The 3001 bytes stay below PIPE_BUF (4096 on Linux), so no single write is split into several
    // packets and the count holds.
    const fd_capture::piped got = fd_capture::into_pipe(
        [&](int fd) { zu_putendl_fd(line.c_str(), fd); }, fd_capture::mode::packets);
    EXPECT_EQ(got.bytes, line + "\n");
    EXPECT_LE(got.writes, 2u);
}

} // namespace
