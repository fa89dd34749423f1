#include "data/data.h"

#include "libzux/libzux.h"

// Remakes the decimal text of the exit code, which `$?` expands to. On
// allocation failure the text stays null and the message goes to standard
// output, without a line feed.
int zu_gen_exit_code(t_data &data) {
    data.exit_code_str.reset();
    char *text = zu_itoa(data.exit_code);
    if (!text) {
        zu_printf("korvat: malloc failed");
        return 1;
    }
    data.exit_code_str.reset(text);
    return 0;
}
