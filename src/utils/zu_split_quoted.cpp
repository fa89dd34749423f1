#include "utils/utils.h"

// A separator is c at a position outside quotes; a piece is a maximal
// non-empty stretch without separators, kept with its quotes and blanks.
// One quote cursor walks the text: a quoted stretch is passed in one step,
// and outside quotes the scan jumps to the next separator or quote. The next
// separator is found with memchr and kept until the scan has passed it, so
// that it is searched once over the whole text, as each quote kind is by the
// cursor.

namespace {

struct s_split_scan {
    t_quote_cursor cur;
    char c;
    size_t next_c;
};

// The first c (quoted or not) at or after the cursor, or the size of the
// text.
size_t next_c(s_split_scan &scan) {
    if (scan.next_c < scan.cur.pos)
        scan.next_c = zu_find_byte(scan.cur.text, scan.cur.pos, scan.c);
    return scan.next_c;
}

// Between pieces the cursor is outside quotes.
void skip_separators(s_split_scan &scan) {
    zu_cursor_pass_same(scan.cur, scan.c);
}

// Advances over one piece and returns its length.
size_t pass_piece(s_split_scan &scan) {
    t_quote_cursor &cur = scan.cur;
    const size_t start = cur.pos;

    while (!zu_cursor_end(cur)) {
        if (cur.state != QUOTE_NONE) {
            zu_cursor_pass_quoted(cur);
            continue;
        }
        const size_t sep = next_c(scan);
        zu_cursor_pass_to(cur, sep);
        if (cur.pos == sep)
            break;
        // a quote before the separator: it opens
        zu_cursor_next(cur);
    }
    return cur.pos - start;
}

s_split_scan split_scan(std::string_view s, char c) {
    return s_split_scan{zu_quote_cursor(s), c, zu_find_byte(s, 0, c)};
}

// Fills tab with the first len pieces of s.
void zu_segsplitter(std::vector<std::string> &tab, size_t len, std::string_view s, char c) {
    s_split_scan scan = split_scan(s, c);
    size_t start;

    while (tab.size() < len) {
        skip_separators(scan);
        start = scan.cur.pos;
        tab.emplace_back(s.substr(start, pass_piece(scan)));
    }
}

} // namespace

size_t zu_seglen_quoted(std::string_view str, char c) {
    s_split_scan scan = split_scan(str, c);
    size_t count;

    count = 0;
    while (!zu_cursor_end(scan.cur)) {
        skip_separators(scan);
        if (!zu_cursor_end(scan.cur))
            count++;
        pass_piece(scan);
    }
    return count;
}

// A text of a few pieces is scanned once, their bounds kept on the stack;
// a longer one is counted first, so that its vector is allocated once.
std::vector<std::string> zu_split_quoted(std::string_view s, char c) {
    constexpr size_t k_few = 16;
    size_t starts[k_few];
    size_t lens[k_few];
    std::vector<std::string> tab;
    s_split_scan scan = split_scan(s, c);
    size_t count = 0;

    while (count < k_few) {
        skip_separators(scan);
        if (zu_cursor_end(scan.cur))
            break;
        starts[count] = scan.cur.pos;
        lens[count] = pass_piece(scan);
        count++;
    }
    skip_separators(scan);
    if (!zu_cursor_end(scan.cur)) {
        count = zu_seglen_quoted(s, c);
        tab.reserve(count);
        zu_segsplitter(tab, count, s, c);
        return tab;
    }
    tab.reserve(count);
    for (size_t i = 0; i < count; i++)
        tab.emplace_back(s.substr(starts[i], lens[i]));
    return tab;
}
