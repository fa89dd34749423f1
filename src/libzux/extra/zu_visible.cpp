// The visible form of a name, for a terminal and for messages: a name is
// data, and none of its bytes may drive the terminal it is shown on (set
// its title, clear it, move the cursor, overwrite a line).
//
// Each control character becomes printable text:
//  - a C0 control (0x00-0x1f) is "^" and the character 0x40 above it: ^@,
//    ^A ... ^Z, ^[ (ESC), ^\, ^], ^^, ^_; DEL (0x7f) is ^?;
//  - a C1 control (0x80-0x9f), whether a byte of its own or the two-byte
//    UTF-8 character U+0080-U+009F (C2 80 - C2 9F), is "M-" and the form
//    of the C0 control 0x80 below it: M-^@ ... M-^[ (CSI) ... M-^_.
// Everything else stays as it is: printable ASCII, every other valid UTF-8
// character (whose continuation bytes may lie in 0x80-0x9f, as in U+65E5's
// E6 97 A5), and a byte of 0xa0 or above that begins no valid character.
// A form that differs from its character is longer than it, so a name comes
// out unchanged exactly when its form is as long as the name.
//
// Plain code, no allocation, not instrumented: the child of a program that
// could not start renders its message with it in its parent's memory.

#include "libzux/libzux.h"

namespace {

// The length of the valid UTF-8 character of two bytes or more that starts
// at s[0] (n bytes left), or 0 when none starts there: overlong forms,
// surrogates and code points above U+10FFFF are not characters.
__attribute__((no_sanitize_address)) size_t character_length(const unsigned char *s, size_t n) {
    const unsigned char lead = s[0];
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    size_t len;

    if (lead >= 0xc2 && lead <= 0xdf)
        len = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else
        return 0;
    if (n < len || s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < len; i++)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return len;
}

// The form of what starts at s[0] (n >= 1 bytes left) into form (4 bytes at
// most); returns its length, and in `took` the bytes of s it stands for.
__attribute__((no_sanitize_address)) size_t visible_step(const unsigned char *s, size_t n,
                                                         char *form, size_t &took) {
    unsigned char c = s[0];
    size_t len = 0;

    took = 1;
    if (c >= 0x80) {
        const size_t character = character_length(s, n);
        if (character == 2 && c == 0xc2 && s[1] <= 0x9f) {
            c = s[1];
            took = 2;
        } else if (character > 0) {
            for (size_t i = 0; i < character; i++)
                form[i] = static_cast<char>(s[i]);
            took = character;
            return character;
        }
        if (c > 0x9f) {
            form[0] = static_cast<char>(c);
            return 1;
        }
        form[len++] = 'M';
        form[len++] = '-';
        c = static_cast<unsigned char>(c - 0x80);
    }
    if (c < 0x20 || c == 0x7f) {
        form[len++] = '^';
        form[len++] = static_cast<char>(c == 0x7f ? '?' : c + 0x40);
    } else
        form[len++] = static_cast<char>(c);
    return len;
}

} // namespace

__attribute__((no_sanitize_address)) size_t zu_visible_len(const char *s, size_t len) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(s);
    char form[4];
    size_t shown = 0;
    size_t took;

    for (size_t i = 0; i < len; i += took)
        shown += visible_step(bytes + i, len - i, form, took);
    return shown;
}

__attribute__((no_sanitize_address)) size_t zu_visible_put(char *dst, size_t room, const char *s,
                                                           size_t len, size_t *taken) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(s);
    char form[4];
    size_t out = 0;
    size_t i = 0;
    size_t took;

    while (i < len) {
        const size_t n = visible_step(bytes + i, len - i, form, took);
        if (n > room - out)
            break;
        for (size_t k = 0; k < n; k++)
            dst[out + k] = form[k];
        out += n;
        i += took;
    }
    *taken = i;
    return out;
}
