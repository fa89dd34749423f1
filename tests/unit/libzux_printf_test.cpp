/*
 * Tests the printf engine by its raw output: each call runs against a pipe, and the bytes, the
 * returned count and the number of writes are compared with expected values. The table cases go
 * through a variadic wrapper into zu_vdprintf. The entry-point tests instead put the pipe in place
 * of descriptors 1 and 2. The lower-level routines write into a buffer object that has to be
 * initialised first and flushed before the pipe's content is judged. The buffer's size decides how
 * many writes long output needs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fd_capture.h"
#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

namespace {

// The engine with the values given in place, as zu_printf and zu_eprintf
// hand them on.
int vdprintf_to(int fd, const char *format, ...) {
    va_list list;

    va_start(list, format);
    int count = zu_vdprintf(fd, format, list);
    va_end(list);
    return count;
}

// Runs one routine of the engine on a t_zu_out of its own, flushed to fd.
int on_out(int fd, const std::function<int(t_zu_out *)> &routine) {
    t_zu_out out;

    zu_out_init(&out, fd);
    int count = routine(&out);
    zu_out_flush(&out);
    return count;
}

using Captured = fd_capture::piped;

// Runs call with the write end of a packet-mode pipe: every write() of up to
// PIPE_BUF bytes becomes its own packet, so `writes` counts the writes made.
Captured capture(const std::function<int(int)> &call) {
    return fd_capture::into_pipe(call, fd_capture::mode::packets);
}

// Runs call while descriptor target is such a pipe; the original is restored.
Captured capture_std(int target, const std::function<int()> &call) {
    return capture([&](int fd) {
        // The redirect is a local of the lambda, so target is put back as soon as call has
        // returned. The expectations run after that and report on the real descriptor.
        fd_capture::redirect to(target, fd);

        return (call());
    });
}

// Writable arrays, because g_tab holds char * and a string literal would not convert to that.
char g_a[] = "a";
char g_bc[] = "bc";
// The null entry ends the array for %S, which takes no length. Each string is followed by a
// newline, so this table prints as "a\nbc\n", 5 bytes.
char *g_tab[] = {g_a, g_bc, nullptr};
char *g_empty_tab[] = {nullptr};

// One row of the table. The call is stored as a function because a variadic argument list cannot
// be kept as data.
struct PrintfCase {
    const char *name;
    std::function<int(int)> call;
    // A std::string rather than a C string, so that the NUL byte written by "%c" with 0 can be
    // compared.
    std::string expected;
    // The return value, which is -1 for a null format or a format ending in a lone '%'. Text
    // before that '%' is still expected in the output.
    int count;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the object's bytes.
void PrintTo(const PrintfCase &c, std::ostream *os) {
    *os << c.name;
}

class PrintfTable : public ::testing::TestWithParam<PrintfCase> {};

// A call whose bytes fit one t_zu_out puts them out in a single write; a
// call with nothing to write makes no write at all.
TEST_P(PrintfTable, WritesExactBytesInOneWriteAndCounts) {
    const PrintfCase &c = GetParam();
    Captured got = capture(c.call);

    EXPECT_EQ(got.bytes, c.expected);
    EXPECT_EQ(got.result, c.count);
    // The number of writes follows the bytes, not the result: "abc%" returns -1 but still makes
    // one write for "abc".
    EXPECT_EQ(got.writes, c.expected.empty() ? 0u : 1u);
}

// Digits after '%' are skipped, but any other unknown sequence is copied as text and takes no
// value. In "%-5d|%d" with 7, the first four characters are literal and the 7 goes to the later
// %d, giving "%-5d|7", 6 bytes. In "%3%%d" with 9, "%3%" yields one '%' and %d takes the 9. %c
// keeps the low byte, so 'A' + 256 = 321 prints 'A'.
const PrintfCase g_cases[] = {
    {"literal", [](int fd) { return vdprintf_to(fd, "abc"); }, "abc", 3},
    {"empty_format", [](int fd) { return vdprintf_to(fd, ""); }, "", 0},
    {"null_format", [](int fd) { return vdprintf_to(fd, nullptr); }, "", -1},
    {"d_int_min", [](int fd) { return vdprintf_to(fd, "%d", INT_MIN); }, "-2147483648", 11},
    {"i_int_min", [](int fd) { return vdprintf_to(fd, "%i", INT_MIN); }, "-2147483648", 11},
    {"d_zero_and_max", [](int fd) { return vdprintf_to(fd, "%d %i", 0, INT_MAX); }, "0 2147483647",
     12},
    {"digits_ignored", [](int fd) { return vdprintf_to(fd, "%5d", 7); }, "7", 1},
    {"flag_is_literal_and_keeps_value", [](int fd) { return vdprintf_to(fd, "%-5d|%d", 7); },
     "%-5d|7", 6},
    {"other_non_conversions_literal", [](int fd) { return vdprintf_to(fd, "% d%ld%q%zz%s", "v"); },
     "% d%ld%q%zzv", 12},
    {"percent", [](int fd) { return vdprintf_to(fd, "%%"); }, "%", 1},
    {"percent_with_digits_takes_no_value", [](int fd) { return vdprintf_to(fd, "%3%%d", 9); }, "%9",
     2},
    {"s", [](int fd) { return vdprintf_to(fd, "[%s]", "hey"); }, "[hey]", 5},
    {"s_empty", [](int fd) { return vdprintf_to(fd, "%s", ""); }, "", 0},
    {"s_null", [](int fd) { return vdprintf_to(fd, "%s", (char *)nullptr); }, "(null)", 6},
    {"p_null", [](int fd) { return vdprintf_to(fd, "%p", (void *)nullptr); }, "(nil)", 5},
    {"p_255", [](int fd) { return vdprintf_to(fd, "%p", (void *)(uintptr_t)255); }, "0xff", 4},
    {"p_no_leading_zeros", [](int fd) { return vdprintf_to(fd, "%p", (void *)(uintptr_t)0x10a0); },
     "0x10a0", 6},
    {"c_zero", [](int fd) { return vdprintf_to(fd, "%c", 0); }, std::string(1, '\0'), 1},
    {"c_low_byte", [](int fd) { return vdprintf_to(fd, "%c%c", 'A' + 256, 'z'); }, "Az", 2},
    {"x_minus_one", [](int fd) { return vdprintf_to(fd, "%x", -1); }, "ffffffff", 8},
    {"X_255", [](int fd) { return vdprintf_to(fd, "%X", 255); }, "FF", 2},
    {"x_zero", [](int fd) { return vdprintf_to(fd, "%x", 0); }, "0", 1},
    {"u_zero", [](int fd) { return vdprintf_to(fd, "%u", 0u); }, "0", 1},
    {"u_max", [](int fd) { return vdprintf_to(fd, "%u", UINT_MAX); }, "4294967295", 10},
    {"S_array", [](int fd) { return vdprintf_to(fd, "%S", g_tab); }, "a\nbc\n", 5},
    {"S_empty", [](int fd) { return vdprintf_to(fd, "%S", g_empty_tab); }, "", 0},
    {"mixed", [](int fd) { return vdprintf_to(fd, "%s=%d%c %u%%", "x", -5, '!', 10u); },
     "x=-5! 10%", 9},
    {"trailing_percent", [](int fd) { return vdprintf_to(fd, "abc%"); }, "abc", -1},
    {"lone_percent", [](int fd) { return vdprintf_to(fd, "%"); }, "", -1},
    {"trailing_percent_after_conversion", [](int fd) { return vdprintf_to(fd, "%d%% %", 1); },
     "1% ", -1},
    {"trailing_percent_digits", [](int fd) { return vdprintf_to(fd, "abc%12"); }, "abc", 3},
    {"trailing_percent_digit_after_value", [](int fd) { return vdprintf_to(fd, "%s%7", "ok"); },
     "ok", 2},
};

INSTANTIATE_TEST_SUITE_P(Conversions, PrintfTable, ::testing::ValuesIn(g_cases),
                         [](const ::testing::TestParamInfo<PrintfCase> &info) {
                             // The name becomes part of the test name, so it must be unique in the
                             // table and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(PrintfEntryPoints, PrintfWritesToOneAndEprintfToTwo) {
    Captured out = capture_std(1, []() { return zu_printf("> %s%d", "x", 4); });
    Captured err = capture_std(2, []() { return zu_eprintf("korvat: %s\n", "boom"); });

    EXPECT_EQ(out.bytes, "> x4");
    EXPECT_EQ(out.result, 4);
    EXPECT_EQ(out.writes, 1u);
    EXPECT_EQ(err.bytes, "korvat: boom\n");
    EXPECT_EQ(err.result, 13);
    EXPECT_EQ(err.writes, 1u);
}

// Each call's bytes are out before it returns, so calls on descriptors 1 and
// 2 that share one pipe arrive in call order, long ones included.
TEST(PrintfEntryPoints, CallsOnOneAndTwoKeepTheirOrder) {
    const std::string mid(3000, 'm');
    Captured got = capture([&](int fd) {
        fd_capture::redirect one(1, fd);
        fd_capture::redirect two(2, fd);
        int count = zu_printf("a%d", 1);
        count += zu_eprintf("b");
        zu_putstr_fd("c", 1);
        zu_putendl_fd("d", 2);
        count += vdprintf_to(1, "[%s]", mid.c_str());
        zu_putstr_fd("e", 2);
        count += zu_eprintf("%S", g_tab);
        return count;
    });

    // The bytes include what zu_putstr_fd and zu_putendl_fd wrote, but the sum covers only the
    // four printf calls: "a1" is 2, "b" is 1, the 3000 letters with two brackets are 3002, and the
    // array is 5.
    EXPECT_EQ(got.bytes, "a1bcd\n[" + mid + "]ea\nbc\n");
    EXPECT_EQ(got.result, 2 + 1 + 3002 + 5);
}

// Output longer than a t_zu_out, made of pieces of every size, arrives
// whole and in order, in a number of writes of the order of its length
// divided by ZU_OUT_SIZE, not of its length.
TEST(PrintfEntryPoints, LongOutputInFewWrites) {
    std::string format;
    std::string expected;
    std::vector<std::string> pieces;

    for (size_t len : {1u, 700u, 300u, 1023u, 1024u, 1025u, 5u, 2000u, 3u}) {
        // Each piece gets its own letter, so a lost or swapped piece shows in the comparison. The
        // size is read before the push, so the first piece is made of 'a' and the second of 'b'.
        pieces.push_back(std::string(len, static_cast<char>('a' + pieces.size())));
        expected += pieces.back() + "-" + std::to_string(len) + "|";
    }
    // Nine "%s-%u|" groups, which the nine string and number pairs in the call below must match in
    // order and type. A length added above needs another pair there.
    for (size_t i = 0; i < pieces.size(); i++)
        format += "%s-%u|";
    // A long run of plain format text, so that literals as well as %s values are tested at length.
    expected += std::string(1500, 'z');
    format += std::string(1500, 'z');
    Captured got = capture([&](int fd) {
        return vdprintf_to(fd, format.c_str(), pieces[0].c_str(), 1u, pieces[1].c_str(), 700u,
                           pieces[2].c_str(), 300u, pieces[3].c_str(), 1023u, pieces[4].c_str(),
                           1024u, pieces[5].c_str(), 1025u, pieces[6].c_str(), 5u,
                           pieces[7].c_str(), 2000u, pieces[8].c_str(), 3u);
    });

    EXPECT_EQ(got.bytes, expected);
    EXPECT_EQ(got.result, static_cast<int>(expected.size()));
    // The expected text is 7624 bytes, so the bound is 30496 / ZU_OUT_SIZE + 1. The product is
    // taken before the integer division.
    EXPECT_LE(got.writes, 4 * expected.size() / ZU_OUT_SIZE + 1);
}

TEST(PrintfEntryPoints, FailingWritesAreStillCounted) {
    // The count is of bytes produced, not delivered: "ab", "12" and "cd" make 6 although
    // descriptor -1 accepts nothing.
    EXPECT_EQ(vdprintf_to(-1, "ab%d%s", 12, "cd"), 6);
    EXPECT_EQ(vdprintf_to(-1, "%s", nullptr), 6);
}

// zu_out_dprintflag and zu_out_dprintarg take a va_list by address.
int call_dprintflag(int fd, const char *format, ...) {
    va_list list;

    va_start(list, format);
    // on_out runs the lambda before it returns, so list is still between va_start and va_end when
    // its address is used.
    int result = on_out(fd, [&](t_zu_out *out) { return zu_out_dprintflag(out, format, &list); });
    va_end(list);
    return result;
}

// c is an int: va_start after a promoted parameter is undefined.
int call_dprintarg(int fd, int c, ...) {
    va_list list;

    va_start(list, c);
    int result = on_out(fd, [&](t_zu_out *out) { return zu_out_dprintarg(out, (char)c, &list); });
    va_end(list);
    return result;
}

// The length covers the '%', its digits and the conversion letter, so "%12d" gives 4 and "%sx"
// stops at 2. 0 means no conversion starts here, and -1 is kept for a '%' with nothing after it.
// Digits that run into the end still count, so "%12" gives 3.
TEST(PrintfRoutines, SkipflagLengths) {
    const struct {
        const char *format;
        int length;
    } cases[] = {
        {"x%d", 0}, {"", 0},   {"%", -1},   {"%d", 2}, {"%%", 2},   {"%S", 2},  {"%12d", 4},
        {"%12", 3}, {"%1", 2}, {"%-5d", 0}, {"%q", 0}, {"%12q", 0}, {"%0%", 3}, {"%sx", 2},
    };

    for (const auto &c : cases)
        EXPECT_EQ(zu_skipflag(c.format), c.length) << '"' << c.format << '"';
}

TEST(PrintfRoutines, IsargOnEveryByte) {
    const std::string conversions("cspdiuxX%S");

    // An int counter, since a signed char could never reach 128 and the loop would not end.
    for (int c = -128; c < 128; ++c) {
        // The terminator counts as an argument letter but is not in the string, so it is tested
        // apart. The comparison is with exactly 1 or 0, not just with true or false.
        int expected = (c == 0 || conversions.find((char)c) != std::string::npos);
        EXPECT_EQ(zu_isarg((char)c), expected) << c;
    }
}

TEST(PrintfRoutines, FlagAndArgContracts) {
    Captured none = capture([](int fd) { return call_dprintflag(fd, "ab"); });
    Captured digits_only = capture([](int fd) { return call_dprintflag(fd, "%42"); });
    // Only the leading conversion is handled: the digits are dropped without padding, 123 is
    // written and "rest" is left alone.
    Captured flag = capture([](int fd) { return call_dprintflag(fd, "%07drest", 123); });
    Captured terminator = capture([](int fd) { return call_dprintarg(fd, '\0', 99); });

    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(none.bytes, "");
    EXPECT_EQ(digits_only.result, 0);
    EXPECT_EQ(digits_only.bytes, "");
    EXPECT_EQ(flag.result, 3);
    EXPECT_EQ(flag.bytes, "123");
    EXPECT_EQ(terminator.result, 0);
    EXPECT_EQ(terminator.bytes, "");
}

// The length of the digit string is the base, so 5 in "01" is "101" and -255 in sixteen digits is
// "-ff". A null set, one with fewer than two digits or one with a repeated digit gives -1 and no
// output, not even the minus sign. LLONG_MIN is included because its magnitude does not fit a
// signed long long.
TEST(PrintfRoutines, NumberWritersInDigitSets) {
    const char *dec = "0123456789";
    const struct {
        const char *name;
        std::function<int(t_zu_out *)> routine;
        std::string expected;
        int count;
    } cases[] = {
        {"binary", [](t_zu_out *o) { return zu_out_dprintul_base(o, 5, "01"); }, "101", 3},
        {"octal_zero", [](t_zu_out *o) { return zu_out_dprintul_base(o, 0, "01234567"); }, "0", 1},
        {"ull_max", [&](t_zu_out *o) { return zu_out_dprintul_base(o, ULLONG_MAX, dec); },
         "18446744073709551615", 20},
        {"signed_hex", [](t_zu_out *o) { return zu_out_dprintl_base(o, -255, "0123456789abcdef"); },
         "-ff", 3},
        {"llong_min", [&](t_zu_out *o) { return zu_out_dprintl_base(o, LLONG_MIN, dec); },
         "-9223372036854775808", 20},
        {"null_base", [](t_zu_out *o) { return zu_out_dprintul_base(o, 5, nullptr); }, "", -1},
        {"short_base", [](t_zu_out *o) { return zu_out_dprintul_base(o, 5, "0"); }, "", -1},
        {"empty_base", [](t_zu_out *o) { return zu_out_dprintul_base(o, 5, ""); }, "", -1},
        {"duplicate_base", [](t_zu_out *o) { return zu_out_dprintul_base(o, 5, "0120"); }, "", -1},
        {"signed_null_base", [](t_zu_out *o) { return zu_out_dprintl_base(o, -5, nullptr); }, "",
         -1},
        {"signed_invalid_base", [](t_zu_out *o) { return zu_out_dprintl_base(o, -5, "00"); }, "",
         -1},
    };

    for (const auto &c : cases) {
        Captured got = capture([&](int fd) { return on_out(fd, c.routine); });
        EXPECT_EQ(got.bytes, c.expected) << c.name;
        EXPECT_EQ(got.result, c.count) << c.name;
    }
}

} // namespace
