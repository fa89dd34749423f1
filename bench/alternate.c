// Starts of several interpreters alternated, one of each in turn, so that a
// change in the machine's load falls on all of them alike; prints each
// one's tenth percentile and median.
//
//   cc -O2 -o alternate bench/alternate.c
//   ./alternate ROUNDS SCRIPT 'PROGRAM [ARG...]' 'PROGRAM [ARG...]' ...
//
// Each start reads SCRIPT on standard input and writes to /dev/null; a
// program's words are split at blanks (at most seven).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a;
    const double y = *(const double *)b;

    return (x > y) - (x < y);
}

int main(int ac, char **av) {
    if (ac < 4) {
        fprintf(stderr, "usage: %s ROUNDS SCRIPT PROGRAM...\n", av[0]);
        return 2;
    }
    const int rounds = atoi(av[1]);
    const char *script = av[2];
    const int count = ac - 3;
    if (rounds < 1) {
        fprintf(stderr, "%s: ROUNDS must be at least 1\n", av[0]);
        return 2;
    }
    double *times = calloc((size_t)rounds * (size_t)count, sizeof(double));
    if (!times)
        return 1;
    for (int round = 0; round < rounds; round++)
        for (int j = 0; j < count; j++) {
            char words[4096];
            char *argv[8];
            int n = 0;
            snprintf(words, sizeof(words), "%s", av[3 + j]);
            for (char *w = strtok(words, " "); w && n < 7; w = strtok(NULL, " "))
                argv[n++] = w;
            argv[n] = NULL;
            const double start = now();
            const pid_t pid = vfork();
            if (pid == 0) {
                const int in = open(script, O_RDONLY);
                const int out = open("/dev/null", O_WRONLY);
                if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
                    _exit(127);
                execv(argv[0], argv);
                _exit(127);
            }
            if (pid < 0 || waitpid(pid, NULL, 0) != pid) {
                perror("alternate");
                return 1;
            }
            times[j * rounds + round] = now() - start;
        }
    for (int j = 0; j < count; j++) {
        double *t = times + j * rounds;
        qsort(t, (size_t)rounds, sizeof(double), by_value);
        printf("%s: p10 %.1f us, median %.1f us\n", av[3 + j], t[rounds / 10] * 1e6,
               t[rounds / 2] * 1e6);
    }
    free(times);
    return 0;
}
