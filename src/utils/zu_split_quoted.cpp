/*
 * Counts or copies out the stretches the lexer finds, so both results agree.
 */
#include "utils/lexer.h"
#include "utils/utils.h"

size_t zu_seglen_quoted(std::string_view str, char c) {
    return zu_lex_stretches(str, c).size();
}

std::vector<std::string> zu_split_quoted(std::string_view s, char c) {
    const std::vector<t_range> stretches = zu_lex_stretches(s, c);
    std::vector<std::string> tab;

    tab.reserve(stretches.size());
    // The end is exclusive: begin 2 and end 5 copy three bytes.
    for (const t_range &r : stretches)
        tab.emplace_back(s.substr(r.begin, r.end - r.begin));
    return tab;
}
