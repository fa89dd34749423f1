#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fd_capture.h"
#include "libzux/libzux.h"

namespace {

// Owns a malloc result for the length of a test.
struct Freed {
    void *p;
    ~Freed() { free(p); }
};

// The strings of a null-ended array.
std::vector<std::string> tab_strings(char **tab) {
    std::vector<std::string> out;

    for (size_t i = 0; tab[i]; ++i)
        out.push_back(tab[i]);
    return out;
}

TEST(LibzuClasses, EveryByteAgainstItsSet) {
    const std::string digits("0123456789");
    const std::string letters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const std::string spaces(" \t\n\v\f\r");

    for (int c = -1; c < 256; ++c) {
        bool digit = c >= 0 && digits.find((char)c) != std::string::npos;
        bool letter = c > 0 && letters.find((char)c) != std::string::npos;
        bool space = c > 0 && spaces.find((char)c) != std::string::npos;

        EXPECT_EQ(zu_isdigit(c), digit ? 1 : 0) << c;
        EXPECT_EQ(zu_isalnum(c), (digit || letter) ? 1 : 0) << c;
        EXPECT_EQ(zu_isspace(c), space ? 1 : 0) << c;
    }
}

TEST(LibzuSearch, StrlenAndStrchr) {
    const char *s = "abcb";

    EXPECT_EQ(zu_strlen(nullptr), 0u);
    EXPECT_EQ(zu_strlen(""), 0u);
    EXPECT_EQ(zu_strlen(s), 4u);
    EXPECT_EQ(zu_strchr(s, 'b'), s + 1);
    EXPECT_EQ(zu_strchr(s, 'z'), nullptr);
    EXPECT_EQ(zu_strchr(s, '\0'), s + 4);
    EXPECT_EQ(zu_strchr(s, 'c' + 256), s + 2) << "c is taken as a char";
    EXPECT_EQ(zu_strchr("", 'a'), nullptr);
}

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
    EXPECT_EQ(zu_strncmp("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(zu_strncmp("\x80", "A", 1), 0x80 - 'A');
}

TEST(LibzuSearch, Strnstr) {
    const char *big = "hello world";
    const struct {
        const char *little;
        size_t len;
        long at;
    } cases[] = {
        {"world", 11, 6},    {"world", 10, -1}, {"world", 100, 6}, {"", 0, 0},
        {"h", 0, -1},        {"o", 11, 4},      {"lo w", 7, 3},    {"lo w", 6, -1},
        {"world!", 100, -1}, {"xyz", 11, -1},
    };

    for (const auto &c : cases) {
        const char *found = zu_strnstr(big, c.little, c.len);
        const char *expected = (c.at < 0) ? nullptr : big + c.at;
        EXPECT_EQ(found, expected) << c.little << " len=" << c.len;
    }
    const char *overlap = "aaab";
    EXPECT_EQ(zu_strnstr(overlap, "aab", 4), overlap + 1);
}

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

TEST(LibzuMemory, CallocZeroFillsAndRejectsOverflow) {
    unsigned char *block = (unsigned char *)zu_calloc(37, 3);
    Freed guard{block};

    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 111; ++i)
        ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(zu_calloc(SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_EQ(zu_calloc(2, SIZE_MAX / 2 + 1), nullptr);
    EXPECT_EQ(zu_calloc(SIZE_MAX, SIZE_MAX), nullptr);
}

TEST(LibzuMemory, MemsetAndBzeroTouchOnlyTheirRange) {
    char buf[8];

    std::memcpy(buf, "abcdefgh", 8);
    EXPECT_EQ(zu_memset(buf + 2, 'Z' + 256, 3), buf + 2);
    EXPECT_EQ(std::string(buf, 8), "abZZZfgh");
    zu_bzero(buf + 1, 2);
    EXPECT_EQ(std::string(buf, 8), std::string("a\0\0ZZfgh", 8));
    zu_memset(buf, 'q', 0);
    EXPECT_EQ(buf[0], 'a');
}

TEST(LibzuCopies, StrdupAndSubstr) {
    const char *src = "abc";
    char *copy = zu_strdup(src);
    Freed guard{copy};

    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, src);
    EXPECT_STREQ(copy, "abc");

    const struct {
        unsigned int start;
        size_t len;
        const char *expected;
    } cases[] = {
        {5, 2, ""},   {3, 1, ""},  {1, 10, "bc"},        {0, 0, ""},
        {0, 2, "ab"}, {2, 1, "c"}, {0, SIZE_MAX, "abc"},
    };
    for (const auto &c : cases) {
        char *sub = zu_substr(src, c.start, c.len);
        Freed sub_guard{sub};
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(sub, c.expected) << c.start << "," << c.len;
    }
    EXPECT_EQ(zu_substr(nullptr, 0, 1), nullptr);
}

TEST(LibzuCopies, Strjoin) {
    char *joined = zu_strjoin("ab", "cd");
    Freed guard{joined};
    char *empty = zu_strjoin("", "");
    Freed empty_guard{empty};

    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "abcd");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(zu_strjoin(nullptr, "a"), nullptr);
    EXPECT_EQ(zu_strjoin("a", nullptr), nullptr);
}

TEST(LibzuSplit, PiecesWithoutEmptyOnes) {
    const struct {
        const char *s;
        char c;
        std::vector<std::string> pieces;
    } cases[] = {
        {"::a::b:", ':', {"a", "b"}},
        {"", ':', {}},
        {":::", ':', {}},
        {"abc", ':', {"abc"}},
        {"a:bb:ccc", ':', {"a", "bb", "ccc"}},
        {"/usr/bin:/bin", ':', {"/usr/bin", "/bin"}},
        {" x  y ", ' ', {"x", "y"}},
        {"ab", '\0', {"ab"}},
    };

    for (const auto &c : cases) {
        char **tab = zu_split(c.s, c.c);
        ASSERT_NE(tab, nullptr) << c.s;
        EXPECT_EQ(tab_strings(tab), c.pieces) << '"' << c.s << '"';
        zu_freer_tab(tab);
    }
    EXPECT_EQ(zu_split(nullptr, ':'), nullptr);
}

TEST(LibzuSplit, CancelReleasesTheFirstLenStrings) {
    char **tab = (char **)malloc(4 * sizeof(char *));

    ASSERT_NE(tab, nullptr);
    tab[0] = zu_strdup("a");
    tab[1] = zu_strdup("b");
    tab[2] = nullptr;
    tab[3] = nullptr;
    // Only the strings made so far are released; the sanitizer build checks
    // that nothing leaks and nothing is released twice.
    EXPECT_EQ(zu_cancel(tab, 2), nullptr);
    EXPECT_EQ(zu_cancel(nullptr, 3), nullptr);
}

// Each call puts its bytes out in one write; nothing to write, no write.
TEST(LibzuOutput, OneWritePerCallAndNullWritesNothing) {
    const struct {
        const char *name;
        std::function<void(int)> call;
        std::string expected;
    } cases[] = {
        {"char", [](int fd) { zu_putchar_fd('x', fd); }, "x"},
        {"zero_byte", [](int fd) { zu_putchar_fd('\0', fd); }, std::string(1, '\0')},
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
    const fd_capture::piped got = fd_capture::into_pipe(
        [&](int fd) { zu_putendl_fd(line.c_str(), fd); }, fd_capture::mode::packets);
    EXPECT_EQ(got.bytes, line + "\n");
    EXPECT_LE(got.writes, 2u);
}

// Element deleter that counts its calls.
int g_deleted = 0;

void counting_del(void *content) {
    g_deleted++;
    free(content);
}

TEST(LibzuList, BuildMeasureAndClear) {
    t_list *list = nullptr;
    t_list *first = zu_lstnew(zu_strdup("one"));
    t_list *empty = zu_lstnew(nullptr);
    t_list *last = zu_lstnew(zu_strdup("three"));

    ASSERT_TRUE(first && empty && last);
    EXPECT_EQ(empty->content, nullptr);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(zu_lstsize(nullptr), 0);
    EXPECT_EQ(zu_lstlast(nullptr), nullptr);

    zu_lstadd_back(&list, first);
    EXPECT_EQ(list, first) << "an empty slot takes the new node first";
    zu_lstadd_back(&list, empty);
    zu_lstadd_back(&list, last);
    zu_lstadd_back(&list, nullptr);
    zu_lstadd_back(nullptr, first);
    EXPECT_EQ(zu_lstsize(list), 3);
    EXPECT_EQ(zu_lstlast(list), last);
    EXPECT_EQ(first->next, empty);
    EXPECT_EQ(last->next, nullptr);

    zu_lstclear(&list, nullptr);
    EXPECT_EQ(list, first) << "no deleter: the list stays";
    zu_lstclear(nullptr, counting_del);

    g_deleted = 0;
    zu_lstclear(&list, counting_del);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_deleted, 2) << "the null content is not handed to del";
}

TEST(LibzuList, Delone) {
    t_list *node = zu_lstnew(zu_strdup("x"));
    t_list *bare = zu_lstnew(nullptr);

    ASSERT_TRUE(node && bare);
    zu_lstdelone(node, nullptr);
    ASSERT_STREQ((char *)node->content, "x") << "no deleter: nothing released";
    g_deleted = 0;
    zu_lstdelone(node, counting_del);
    zu_lstdelone(bare, counting_del);
    zu_lstdelone(nullptr, counting_del);
    EXPECT_EQ(g_deleted, 1);
}

} // namespace
