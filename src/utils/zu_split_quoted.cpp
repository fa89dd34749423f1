#include "utils/utils.h"

#include <algorithm>
#include <cstring>

// A separator is c at a position outside quotes; a piece is a maximal
// non-empty stretch without separators, kept with its quotes and blanks.
// The quote state is carried along the single scan: pos is always the next
// unread position and state the quote state of pos. Outside quotes the scan
// jumps from one separator or quote to the next: the next position of each
// of the three characters is found with memchr and kept until the scan has
// passed it, so each kind is searched once over the whole text.

namespace {

constexpr size_t unknown = static_cast<size_t>(-1);

struct s_split_scan {
    std::string_view s;
    char c;
    size_t pos;
    int state;
    size_t next_c = unknown;
    size_t next_single = unknown;
    size_t next_double = unknown;
};

// The first position at or after pos that holds ch (the size of the text
// when there is none), kept in slot.
size_t next_of(const s_split_scan &scan, size_t &slot, char ch) {
    if (slot == unknown || slot < scan.pos) {
        const void *at = memchr(scan.s.data() + scan.pos, ch, scan.s.size() - scan.pos);
        slot =
            at ? static_cast<size_t>(static_cast<const char *>(at) - scan.s.data()) : scan.s.size();
    }
    return slot;
}

bool at_separator(const s_split_scan &scan) {
    return scan.state == 0 && scan.s[scan.pos] == scan.c;
}

void skip_separators(s_split_scan &scan) {
    while (scan.pos < scan.s.size() && at_separator(scan))
        scan.pos++;
}

// Advances over one piece and returns its length. A quoted stretch is passed
// in one step up to its closing quote (nothing inside it separates).
size_t pass_piece(s_split_scan &scan) {
    const char *p = scan.s.data();
    const size_t n = scan.s.size();
    const size_t start = scan.pos;

    while (scan.pos < n) {
        if (scan.state != 0) {
            const void *close = memchr(p + scan.pos, scan.state == 1 ? '\'' : '"', n - scan.pos);
            scan.pos = close ? static_cast<size_t>(static_cast<const char *>(close) - p) + 1 : n;
            scan.state = close ? 0 : scan.state;
            continue;
        }
        const size_t sep = next_of(scan, scan.next_c, scan.c);
        const size_t quote =
            std::min(next_of(scan, scan.next_single, '\''), next_of(scan, scan.next_double, '"'));
        // a separator that is also a quote character separates
        if (sep <= quote) {
            scan.pos = sep;
            break;
        }
        scan.state = zu_quote_step(0, p[quote]);
        scan.pos = quote + 1;
    }
    return scan.pos - start;
}

// Fills tab with the first len pieces of s.
void zu_segsplitter(std::vector<std::string> &tab, size_t len, std::string_view s, char c) {
    s_split_scan scan;
    size_t start;

    scan = {s, c, 0, 0};
    while (tab.size() < len) {
        skip_separators(scan);
        start = scan.pos;
        tab.emplace_back(s.substr(start, pass_piece(scan)));
    }
}

} // namespace

size_t zu_seglen_quoted(std::string_view str, char c) {
    s_split_scan scan;
    size_t count;

    scan = {str, c, 0, 0};
    count = 0;
    while (scan.pos < str.size()) {
        skip_separators(scan);
        if (scan.pos < str.size())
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
    s_split_scan scan = {s, c, 0, 0};
    size_t count = 0;

    while (count < k_few) {
        skip_separators(scan);
        if (scan.pos == s.size())
            break;
        starts[count] = scan.pos;
        lens[count] = pass_piece(scan);
        count++;
    }
    skip_separators(scan);
    if (scan.pos < s.size()) {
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
