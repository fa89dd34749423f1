#include "utils/utils.h"

// A separator is c at a position outside quotes; a piece is a maximal
// non-empty stretch without separators, kept with its quotes and blanks.
// The quote state is carried along the single scan: pos is always the next
// unread position and state the quote state of pos.

namespace {

struct s_split_scan {
    std::string_view s;
    char c;
    size_t pos;
    int state;
};

bool at_separator(const s_split_scan &scan) {
    return scan.state == 0 && scan.s[scan.pos] == scan.c;
}

void skip_separators(s_split_scan &scan) {
    while (scan.pos < scan.s.size() && at_separator(scan))
        scan.pos++;
}

// Advances over one piece and returns its length.
size_t pass_piece(s_split_scan &scan) {
    size_t start;

    start = scan.pos;
    while (scan.pos < scan.s.size() && !at_separator(scan)) {
        scan.state = zu_quote_step(scan.state, scan.s[scan.pos]);
        scan.pos++;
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

std::vector<std::string> zu_split_quoted(std::string_view s, char c) {
    std::vector<std::string> tab;
    size_t count;

    count = zu_seglen_quoted(s, c);
    tab.reserve(count);
    zu_segsplitter(tab, count, s, c);
    return tab;
}
