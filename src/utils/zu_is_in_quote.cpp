#include "utils/utils.h"

// The quote state of position n: the state reached after reading the
// characters before it, from the start of the text. A closing quote is
// therefore still inside, and n at or past the end gives the state at the
// end (not 0 exactly when a quote is left open). Rescans on every call.
int zu_is_in_quote(std::string_view str, size_t n) {
    int state;
    size_t end;

    state = 0;
    end = (n < str.size() ? n : str.size());
    for (size_t i = 0; i < end; i++)
        state = zu_quote_step(state, str[i]);
    return state;
}
