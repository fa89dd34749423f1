#ifndef KORVAT_FORMAT_H
#define KORVAT_FORMAT_H

#include <optional>
#include <string>
#include <string_view>

#include "data/data.h"

std::optional<std::string> zu_formater(const t_data &data, std::string_view str);

#endif
