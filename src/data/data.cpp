#include "data/data.h"

#include <cstring>

#include "libzux/libzux.h"

namespace {

// Whether text is the decimal text of code (as zu_itoa writes it).
bool same_text(const char *text, int code) {
    char digits[12];
    char *at = digits + sizeof(digits);
    long value = code;
    const bool negative = value < 0;

    if (negative)
        value = -value;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        *--at = '-';
    return std::strcmp(text, at) == 0;
}

} // namespace

// Remakes the decimal text of the exit code, which `$?` expands to. On
// allocation failure the text stays null and the message goes to standard
// output, without a line feed.
int zu_gen_exit_code(t_data &data) {
    if (data.exit_code_str && same_text(data.exit_code_str.get(), data.exit_code))
        return 0;
    data.exit_code_str.reset();
    char *text = zu_itoa(data.exit_code);
    if (!text) {
        zu_printf("korvat: malloc failed");
        return 1;
    }
    data.exit_code_str.reset(text);
    return 0;
}
