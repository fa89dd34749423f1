// The visible form of names: control characters as ^X and M-^X, every other
// byte and character as itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {

// The bytes of a string, escaped, for a failure's message.
std::string escaped(const std::string &s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;

    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out.push_back(static_cast<char>(c));
        else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The notation's letters for the 32 controls of a C0 or C1 row.
const char k_letters[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

TEST(Visible, EachControlCharacterHasItsForm) {
    for (int c = 0; c < 32; c++) {
        const std::string c0 = "^" + std::string(1, k_letters[c]);
        const std::string c1 = "M-" + c0;
        const std::string raw_c0(1, static_cast<char>(c));
        const std::string raw_c1(1, static_cast<char>(0x80 + c));
        const std::string utf8_c1 = {static_cast<char>(0xc2), static_cast<char>(0x80 + c)};
        EXPECT_EQ(zu_visible(raw_c0), c0) << c;
        EXPECT_EQ(zu_visible(raw_c1), c1) << c;
        EXPECT_EQ(zu_visible(utf8_c1), c1) << c;
    }
    EXPECT_EQ(zu_visible("\x7f"), "^?");
}

TEST(Visible, NamesShowTheirControlsAndKeepTheRest) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain name-1.txt", "plain name-1.txt"},
        {"^[ is already text", "^[ is already text"},
        {"t\x1b]0;PWNED\at", "t^[]0;PWNED^Gt"},
        {"nosuch\x1b[2J\x1b[Hx", "nosuch^[[2J^[[Hx"},
        {"over\rwrite", "over^Mwrite"},
        {"a\nb\tc", "a^Jb^Ic"},
        // readline's markers of invisible text in a prompt
        {"\x01hidden\x02", "^Ahidden^B"},
        {"del\x7f", "del^?"},
        {"csi\x9b"
         "2J",
         "csiM-^[2J"},
        {"csi\xc2\x9b"
         "2J",
         "csiM-^[2J"},
        // valid characters stay, even with continuation bytes in 0x80-0x9f
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "M-^@M-^_\xc2\xa0"},
        // bytes that begin no character stay, but a C1 byte among them
        {"\xff\xfe", "\xff\xfe"},
        {"lone \xc3 lead", "lone \xc3 lead"},
        {"\xa0\xbf", "\xa0\xbf"},
        {"cut \xe6\x97", "cut \xe6M-^W"},
        {"\xc2", "\xc2"},
        {"\xc2\x1b", "\xc2^["},
        // an overlong ESC and a surrogate are not characters
        {"\xc0\x9b", "\xc0M-^["},
        {"\xed\xa0\x80", "\xed\xa0M-^@"},
        {"\xf4\x90\x80\x80", "\xf4M-^PM-^@M-^@"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(zu_visible(c.name), c.shown) << escaped(c.name);
        EXPECT_EQ(zu_visible_len(c.name.data(), c.name.size()), c.shown.size()) << escaped(c.name);
    }
    // NUL, which no C string holds, has its form too
    EXPECT_EQ(zu_visible(std::string("a\0b", 3)), "a^@b");
}

// Whether `s` holds something a terminal takes as a control: a byte below
// 0x20, DEL, a C1 byte outside a character, or a UTF-8 C1 character. Its
// own reading of UTF-8, by code point.
bool holds_control(const std::string &s) {
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();

    for (size_t i = 0; i < n;) {
        if (b[i] < 0x20 || b[i] == 0x7f)
            return true;
        if (b[i] < 0x80) {
            i++;
            continue;
        }
        size_t len = b[i] >= 0xf0 ? 4 : b[i] >= 0xe0 ? 3 : b[i] >= 0xc0 ? 2 : 0;
        uint32_t cp = len == 4 ? b[i] & 7u : len == 3 ? b[i] & 15u : b[i] & 31u;
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; k++) {
            valid = (b[i + k] & 0xc0) == 0x80;
            cp = cp << 6 | (b[i + k] & 63u);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= least[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
        if (valid) {
            if (cp >= 0x80 && cp <= 0x9f)
                return true;
            i += len;
        } else if (b[i] <= 0x9f)
            return true;
        else
            i++;
    }
    return false;
}

TEST(Visible, NoPairOfBytesKeepsAControl) {
    for (int first = 0; first < 256; first++)
        for (int second = 0; second < 256; second++) {
            const std::string name = {static_cast<char>(first), static_cast<char>(second)};
            const std::string shown = zu_visible(name);
            ASSERT_FALSE(holds_control(shown)) << escaped(name) << " -> " << escaped(shown);
            ASSERT_EQ(shown == name, !holds_control(name)) << escaped(name);
        }
    // and behind the lead byte of a longer character
    for (int last = 0; last < 256; last++) {
        const std::string name = {'\xe6', '\x97', static_cast<char>(last)};
        ASSERT_FALSE(holds_control(zu_visible(name))) << escaped(name);
    }
}

TEST(Visible, APutNeverCutsAForm) {
    const std::string name = "a\x1b\xe6\x97\xa5\x9b";
    const struct {
        size_t room;
        std::string written;
        size_t taken;
    } cases[] = {
        {0, "", 0},
        {1, "a", 1},
        {2, "a", 1},
        {3, "a^[", 2},
        {5, "a^[", 2},
        {6, "a^[\xe6\x97\xa5", 5},
        {9, "a^[\xe6\x97\xa5", 5},
        {10, "a^[\xe6\x97\xa5M-^[", 6},
        {64, "a^[\xe6\x97\xa5M-^[", 6},
    };

    for (const auto &c : cases) {
        char dst[64];
        size_t taken = 99;
        const size_t written = zu_visible_put(dst, c.room, name.data(), name.size(), &taken);
        EXPECT_EQ(std::string(dst, written), c.written) << c.room;
        EXPECT_EQ(taken, c.taken) << c.room;
    }
    // a long name, put in pieces, is its whole form
    std::string long_name;
    for (int i = 0; i < 1000; i++)
        long_name += "x\x1b\xc2\x9b\xe6\x97\xa5";
    std::string pieces;
    for (size_t at = 0; at < long_name.size();) {
        char dst[7];
        size_t taken;
        const size_t written =
            zu_visible_put(dst, sizeof(dst), long_name.data() + at, long_name.size() - at, &taken);
        ASSERT_GT(taken, 0u);
        pieces.append(dst, written);
        at += taken;
    }
    EXPECT_EQ(pieces, zu_visible(long_name));
}

} // namespace
