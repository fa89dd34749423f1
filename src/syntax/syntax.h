#ifndef KORVAT_SYNTAX_H
#define KORVAT_SYNTAX_H

#include <string_view>

#include "data/data.h"

int zu_syntax_verif(t_data &data, std::string_view str);

#endif
