#include "utils/lexer.h"

// The state reached after passing the bytes before position n, from the
// start of the text: a closing quote is therefore still inside, and n at or
// past the end gives the state at the end.
e_quote zu_is_in_quote(std::string_view str, size_t n) {
    return zu_quote_state_after(str.substr(0, n < str.size() ? n : str.size()));
}
