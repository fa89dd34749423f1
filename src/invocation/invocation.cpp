/*
 * Walks the arguments from left to right and returns at the first one that settles the start, so
 * `--help --bad` ends with 0 and the second word is never examined. Help, version and refusal
 * texts are written before the caller gets its result.
 */
#include "invocation/invocation.h"

#include <string_view>

#include "libzux/libzux.h"

#ifndef KORVAT_VERSION
#define KORVAT_VERSION "unknown"
#endif

namespace {

const char k_usage[] = "usage: korvat [-l] [-c STRING [NAME [ARG...]] | FILE [ARG...]]\n";

const char k_help[] =
    "Without an operand korvat prompts for command lines on standard input.\n"
    "  -c STRING    run the lines of STRING, then end with the last exit code\n"
    "  FILE         run the lines of FILE (a first line starting with #! is skipped)\n"
    "  NAME, ARG    accepted after STRING or FILE, and not used\n"
    "  -l, --login  accepted for login programs; they change nothing\n"
    "  --help       show this text\n"
    "  --version    show korvat's version\n";

t_invocation done(int status) {
    return t_invocation{MODE_DONE, nullptr, status};
}

// A command line that korvat does not take: the message, a usage line, 2.
t_invocation refused(const char *arg, const char *why) {
    zu_eprintf("korvat: %s: %s\n", arg, why);
    // The size of the array counts its terminating zero byte, which must not be written.
    zu_write_all(2, k_usage, sizeof(k_usage) - 1);
    return done(2);
}

} // namespace

t_invocation zu_read_invocation(int ac, char **av) {
    int i = 1;

    for (; i < ac; i++) {
        const std::string_view arg(av[i]);
        // Either word ends the options and is itself skipped: `-- -x` gives the file `-x`, while a
        // lone `-` prompts.
        if (arg == "--" || arg == "-") {
            i++;
            break;
        }
        // Testing for empty first keeps arg[0] in range; an empty argument becomes a FILE operand.
        if (arg.empty() || arg[0] != '-')
            break;
        if (arg == "-i" || arg == "-l" || arg == "--login")
            continue;
        if (arg == "-c") {
            if (i + 1 >= ac)
                return refused(av[i], "option requires an argument");
            // The next word is taken whatever it looks like: `-c --help` runs `--help` as a line.
            return t_invocation{MODE_STRING, av[i + 1], 0};
        }
        if (arg == "--version") {
            zu_printf("korvat %s\n", KORVAT_VERSION);
            return done(0);
        }
        if (arg == "--help") {
            zu_write_all(1, k_usage, sizeof(k_usage) - 1);
            zu_write_all(1, k_help, sizeof(k_help) - 1);
            return done(0);
        }
        // Options match only as whole words, so a bundle such as `-lc` is refused here.
        return refused(av[i], "unknown option");
    }
    if (i < ac)
        return t_invocation{MODE_FILE, av[i], 0};
    return t_invocation{MODE_PROMPT, nullptr, 0};
}
