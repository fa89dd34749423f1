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

// The exit code's writers. The driver (main.cpp) and the executor
// (execution/execution.cpp) write it, and two stages whose contracts
// include it: the syntax checker and the probes of a redirection target.
// Every other stage returns its outcome, and the driver writes what that
// means. In the order of a line's stages:
// - 0 at start-up (main).
// - 1 for a line that was read but could not be held in memory
//   (zu_line_lost, main), and for a read error of standard input, which
//   ends korvat (the read loop, main).
// - 2 when the syntax checker rejects the line (zu_syntax_report, syntax/).
// - 1 when a redirection target cannot be opened or used (the probes,
//   redirection/file.cpp).
// - 1 when a here-document's body cannot be stored (run_line, main, when
//   carrying the plan out comes to e_carried::body_not_stored).
// - 1 when an allocation fails in any stage but the execution (zu_korvat,
//   main): the line fails.
// - in the executor (execution/execution.cpp), at each record's turn: a
//   builtin's status as soon as it has run, and exit's code before the
//   interpreter stops (zu_cmd_executor); 1 when a builtin's output could not
//   be stored (the line fails) or handed over, or when a pipe, a process or
//   the exit-code text could not be made (the interpreter stops); 126 when
//   the program korvat was to become could not start (zu_cmd_in_place). 1
//   for an allocation that fails while commands run (run_line, main: the
//   interpreter stops).
// - the wait walk over the records in list order (wait_cmds, main): a
//   started child's exit status, or 128 plus the number of the signal that
//   ended it; for a program that did not start, its start_failure_code at
//   its place (127 not found, 126 may not be run or could not be started).
//   A failed wait changes nothing.
// - last, 1 when the line failed while it ran (run_line, main).
void zu_set_exit_code(t_data &data, int code) {
    data.exit_code = code;
}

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
