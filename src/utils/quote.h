#ifndef KORVAT_QUOTE_H
#define KORVAT_QUOTE_H

// The quote rule of korvat's lines, and the one cursor that every scan of a
// line walks the quotes with.
//
// A quote of either kind (' or ") opens where no quote is open, and the next
// quote of the same kind closes it. Between them the other kind is an
// ordinary byte, as is every byte that is not a quote: there are no escapes.
// The state of a position describes the text before it, so an opening quote
// is still outside and a closing quote still inside. $ references are
// expanded everywhere but inside single quotes.

#include <cstddef>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The quote state; the values are the ones zu_is_in_quote gives.
enum e_quote { QUOTE_NONE, QUOTE_SINGLE, QUOTE_DOUBLE };

constexpr bool zu_is_quote(char c) {
    return c == '\'' || c == '"';
}
// The byte that opens and closes quotes of kind q (QUOTE_SINGLE or
// QUOTE_DOUBLE).
constexpr char zu_quote_char(e_quote q) {
    return q == QUOTE_SINGLE ? '\'' : '"';
}
// The state after one more byte c, from state.
constexpr e_quote zu_quote_rule(e_quote state, char c) {
    if (state == QUOTE_NONE)
        return c == '\'' ? QUOTE_SINGLE : c == '"' ? QUOTE_DOUBLE : QUOTE_NONE;
    return c == zu_quote_char(state) ? QUOTE_NONE : state;
}
// zu_quote_rule for every state and byte, looked up by zu_quote_step: the
// step that the scans take byte by byte.
struct s_quote_steps {
    unsigned char next[3][256];
};
constexpr s_quote_steps zu_make_quote_steps() {
    s_quote_steps steps{};

    for (const e_quote state : {QUOTE_NONE, QUOTE_SINGLE, QUOTE_DOUBLE})
        for (int c = 0; c < 256; c++)
            steps.next[state][c] = zu_quote_rule(state, static_cast<char>(c));
    return steps;
}
inline constexpr s_quote_steps k_quote_steps = zu_make_quote_steps();
inline e_quote zu_quote_step(e_quote state, char c) {
    return static_cast<e_quote>(k_quote_steps.next[state][static_cast<unsigned char>(c)]);
}
// Whether a $ reference at a position of state q is expanded.
constexpr bool zu_quote_expands(e_quote q) {
    return q != QUOTE_SINGLE;
}
// Whether byte c stands for itself inside quotes of kind q (QUOTE_SINGLE or
// QUOTE_DOUBLE): every byte but the one that closes them, and but a $ where
// references are expanded.
constexpr bool zu_quote_holds(e_quote q, char c) {
    return c != zu_quote_char(q) && !(c == '$' && zu_quote_expands(q));
}
// Whether text holds a quote byte at all.
inline bool zu_holds_quote(std::string_view text) {
    return !text.empty() && (std::memchr(text.data(), '\'', text.size()) ||
                             std::memchr(text.data(), '"', text.size()));
}

// The quote state of position n of str, from the start of the text; n at or
// past the end gives the state at the end (not QUOTE_NONE exactly when a
// quote is left open).
e_quote zu_is_in_quote(std::string_view str, size_t n);

// A set of bytes for zu_cursor_pass_run; both quotes always belong to it.
// For a scan that tests many bytes at once, the set is also a few tests of
// (b | bit) == value, made from its list of bytes: two bytes that differ in
// one bit share one test.
struct s_byte_set {
    static constexpr int k_most = 8;
    bool has[256];
    char list[k_most];
    int count;
    unsigned char value[k_most];
    unsigned char bit[k_most];
    int tests;
};
// The tests of the set's list: each byte paired, where it can be, with a
// later one that differs from it in one bit.
constexpr void zu_byte_set_tests(s_byte_set &set) {
    bool paired[s_byte_set::k_most] = {};

    set.tests = 0;
    for (int a = 0; a < set.count; a++) {
        if (paired[a])
            continue;
        const unsigned char x = static_cast<unsigned char>(set.list[a]);
        unsigned char bit = 0;
        for (int b = a + 1; b < set.count && !bit; b++) {
            const unsigned char y = static_cast<unsigned char>(set.list[b]);
            const unsigned char diff = x ^ y;
            if (!paired[b] && (diff & (diff - 1)) == 0) {
                paired[b] = true;
                bit = diff;
            }
        }
        set.value[set.tests] = x | bit;
        set.bit[set.tests] = bit;
        set.tests++;
    }
}
// Whether the set's tests find its bytes and no other.
constexpr bool zu_byte_set_sound(const s_byte_set &set) {
    for (int c = 0; c < 256; c++) {
        bool found = false;
        for (int k = 0; k < set.tests; k++)
            found = found || (c | set.bit[k]) == set.value[k];
        if (found != set.has[c])
            return false;
    }
    return true;
}
constexpr void zu_byte_set_add(s_byte_set &set, char c) {
    if (set.has[static_cast<unsigned char>(c)])
        return;
    set.has[static_cast<unsigned char>(c)] = true;
    // more bytes than the list holds is a set that the compiler refuses
    set.list[set.count++] = c;
    zu_byte_set_tests(set);
}
constexpr s_byte_set zu_byte_set(std::string_view bytes) {
    s_byte_set set{};

    zu_byte_set_add(set, '\'');
    zu_byte_set_add(set, '"');
    for (const char c : bytes)
        zu_byte_set_add(set, c);
    return set;
}
constexpr bool zu_byte_in(const s_byte_set &set, char c) {
    return set.has[static_cast<unsigned char>(c)];
}

// A walk over a text that knows the quote state of the byte it stands on.
// A scan passes the bytes one by one, or a whole quoted stretch, a run of
// ordinary bytes or the bytes up to a given position at once; the quotes
// are found with memchr, each kind searched once over the whole text. The
// bytes from pos on must not change while the cursor walks (a scan that
// compacts its text in place writes only behind pos).
struct s_quote_cursor {
    std::string_view text;
    size_t pos;    // the next byte to pass
    e_quote state; // the quote state of pos
    // by kind (QUOTE_SINGLE, QUOTE_DOUBLE): the first quote byte of that
    // kind at or after the position where it was last searched (the size of
    // the text when there is none); searched again once pos has passed it,
    // and first when it is asked for (k_quote_unsearched until then)
    size_t next_quote[3];
};
inline constexpr size_t k_quote_unsearched = static_cast<size_t>(-1);
using t_quote_cursor = s_quote_cursor;

// The first byte c of text at or after from, or the size of the text (an
// empty text may have no address at all, which memchr must not be given).
inline size_t zu_find_byte(std::string_view text, size_t from, char c) {
    if (from >= text.size())
        return text.size();
    const void *at = std::memchr(text.data() + from, c, text.size() - from);

    return at ? static_cast<size_t>(static_cast<const char *>(at) - text.data()) : text.size();
}

// A cursor at the start of text, which begins in state (QUOTE_NONE, or the
// quote that the text is already inside).
inline t_quote_cursor zu_quote_cursor(std::string_view text, e_quote state = QUOTE_NONE) {
    return t_quote_cursor{text, 0, state, {0, k_quote_unsearched, k_quote_unsearched}};
}
inline bool zu_cursor_end(const t_quote_cursor &cur) {
    return cur.pos >= cur.text.size();
}
// The byte at pos; only before the end.
inline char zu_cursor_byte(const t_quote_cursor &cur) {
    return cur.text[cur.pos];
}
// Passes the byte at pos (only before the end) and returns its state.
inline e_quote zu_cursor_next(t_quote_cursor &cur) {
    const e_quote was = cur.state;

    cur.state = zu_quote_step(cur.state, cur.text[cur.pos++]);
    return was;
}
// The position of the next quote byte of kind q at or after pos, or the size
// of the text.
inline size_t zu_cursor_next_quote(t_quote_cursor &cur, e_quote q) {
    size_t &next = cur.next_quote[q];

    if (next < cur.pos || next == k_quote_unsearched)
        next = zu_find_byte(cur.text, cur.pos, zu_quote_char(q));
    return next;
}
// Passes a quoted stretch whole: the rest of the one the cursor is inside,
// or the one whose opening quote is at pos, up to and including its closing
// quote, or to the end when that never comes. Anywhere else: nothing.
inline void zu_cursor_pass_quoted(t_quote_cursor &cur) {
    e_quote q = cur.state;
    size_t from = cur.pos;

    if (q == QUOTE_NONE) {
        if (from >= cur.text.size() || !zu_is_quote(cur.text[from]))
            return;
        q = zu_quote_rule(QUOTE_NONE, cur.text[from++]);
    }
    // no quote of its kind lies between the opening quote and from
    const size_t close = zu_find_byte(cur.text, from, zu_quote_char(q));
    cur.next_quote[q] = close;
    if (close == cur.text.size()) {
        cur.pos = close;
        cur.state = q;
        return;
    }
    cur.pos = close + 1;
    cur.state = QUOTE_NONE;
}
// Passes the bytes from pos to `end` (at or after pos, at most the size of
// the text) up to the first quote byte among them; the state does not
// change.
inline void zu_cursor_pass_to(t_quote_cursor &cur, size_t end) {
    const size_t single = zu_cursor_next_quote(cur, QUOTE_SINGLE);
    const size_t dbl = zu_cursor_next_quote(cur, QUOTE_DOUBLE);
    const size_t quote = single < dbl ? single : dbl;

    cur.pos = quote < end ? quote : end;
}
// Passes the run of bytes from pos that are not in stops (which hold both
// quotes, so the state does not change), up to the end at most. Where the
// processor has them, sixteen bytes are tested at once, with the set's tests
// (a set known at compile time, so each test is two instructions).
template <const s_byte_set &stops>
inline void zu_cursor_pass_run(t_quote_cursor &cur) {
    static_assert(zu_byte_set_sound(stops) && stops.tests <= 8);
    const char *p = cur.text.data();
    const size_t n = cur.text.size();
    size_t i = cur.pos;

#if defined(__SSE2__)
    auto test = [](__m128i b, int k) {
        return _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(static_cast<char>(stops.bit[k]))),
                              _mm_set1_epi8(static_cast<char>(stops.value[k])));
    };
    while (n - i >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i found = test(b, 0);
        if constexpr (stops.tests > 1)
            found = _mm_or_si128(found, test(b, 1));
        if constexpr (stops.tests > 2)
            found = _mm_or_si128(found, test(b, 2));
        if constexpr (stops.tests > 3)
            found = _mm_or_si128(found, test(b, 3));
        if constexpr (stops.tests > 4)
            found = _mm_or_si128(found, test(b, 4));
        if constexpr (stops.tests > 5)
            found = _mm_or_si128(found, test(b, 5));
        if constexpr (stops.tests > 6)
            found = _mm_or_si128(found, test(b, 6));
        if constexpr (stops.tests > 7)
            found = _mm_or_si128(found, test(b, 7));
        if (const int mask = _mm_movemask_epi8(found)) {
            cur.pos = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            return;
        }
        i += 16;
    }
#endif
    while (i < n && !zu_byte_in(stops, p[i]))
        i++;
    cur.pos = i;
}
// Passes the run of bytes equal to c from pos (c is not a quote, so the
// state does not change) and returns its length.
inline size_t zu_cursor_pass_same(t_quote_cursor &cur, char c) {
    const char *p = cur.text.data();
    const size_t n = cur.text.size();
    const size_t from = cur.pos;
    size_t i = from;

    while (i < n && p[i] == c)
        i++;
    cur.pos = i;
    return i - from;
}
// The len bytes at pos stand for `by` in the text as it is being rewritten
// (a $ reference and its value): they are passed without their own effect
// on the state, which runs through the bytes of `by` instead.
inline void zu_cursor_replace(t_quote_cursor &cur, size_t len, std::string_view by) {
    for (const char c : by)
        cur.state = zu_quote_step(cur.state, c);
    cur.pos += len;
}

#endif
