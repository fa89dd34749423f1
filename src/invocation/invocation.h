#ifndef KORVAT_INVOCATION_H
#define KORVAT_INVOCATION_H

// How korvat was started: its command line, read once at start-up into the
// one decision the rest of the start-up acts on (which lines run, and whether
// korvat prompts for them).

// Where the command lines come from.
enum e_mode {
    MODE_PROMPT, // no operand: standard input, prompted (at a terminal or not)
    MODE_STRING, // -c STRING: the lines of STRING; standard input is the programs'
    MODE_FILE,   // FILE: the lines of FILE; standard input is the programs'
    MODE_DONE,   // --help, --version, or a command line that was refused
};

struct s_invocation {
    e_mode mode;
    // STRING or FILE (argv's own memory); null for the other modes
    const char *operand;
    // MODE_DONE: the status to end with at once
    int status;
};
using t_invocation = s_invocation;

// Reads korvat's command line:
//   korvat [-i] [-l | --login] [-c STRING [NAME [ARG...]] | [--] FILE [ARG...]]
// -i, -l and --login change nothing; the operands after STRING or FILE are
// accepted and not used. --help and --version write their text on standard
// output (MODE_DONE, status 0); an unknown option, or -c without its
// operand, writes its message and a usage line on standard error (MODE_DONE,
// status 2). argv[0] is not looked at: a login shell ("-korvat") prompts.
t_invocation zu_read_invocation(int ac, char **av);

#endif
