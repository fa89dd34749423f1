#include "utils/utils.h"

// One character of the quote state: a quote of either kind opens when no
// quote is open and closes its own kind; the other kind inside quotes is an
// ordinary character, as is every other character.
int zu_quote_step(int state, char c) {
    if (c == '\'' && state != 2)
        return state == 1 ? 0 : 1;
    if (c == '"' && state != 1)
        return state == 2 ? 0 : 2;
    return state;
}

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
