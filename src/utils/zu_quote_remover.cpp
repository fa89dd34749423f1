/*
 * Unquotes within the string's own buffer, then cuts off the leftover tail.
 */
#include "utils/lexer.h"
#include "utils/utils.h"

std::string &zu_quote_remover(std::string &str) {
    str.resize(zu_unquote(str.data(), str.size()));
    return str;
}
