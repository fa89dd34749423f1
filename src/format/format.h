#ifndef KORVAT_FORMAT_H
#define KORVAT_FORMAT_H

#include <optional>
#include <string>
#include <string_view>

#include "data/data.h"

// The prepared line: each operator run outside quotes (one of "|<>"
// repeated) set apart by one blank on each side, but no blank starts the
// line; every run of blanks outside quotes reduced to one; one trailing
// blank removed; then the variables expanded (zu_env_filler). Quoted text is
// never changed. The empty or blank line gives " " without expansion;
// std::nullopt when the expansion fails.
std::optional<std::string> zu_formater(const t_data &data, std::string_view str);
// The spacing alone: the prepared line before its variables are expanded.
std::string zu_spacer(std::string_view str);

#endif
