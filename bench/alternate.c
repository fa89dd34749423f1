// Runs of several commands interleaved: every command once per round, each
// round starting with the next command in turn, so that a change in the
// machine's load falls on all of them alike. Prints, for each command, the
// tenth percentile and the median of its wall times and its peak resident
// size (wait4's rusage, which includes the programs it waited for).
//
//   cc -O2 -o alternate bench/alternate.c
//   ./alternate [-r ROUNDS] [-w WARMUP] [-i INPUT] [-o OUTPUT] [-e ENVFILE]
//               [-j] -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
//
//   -r ROUNDS   timed rounds (default 20)
//   -w WARMUP   untimed rounds first (default 1)
//   -i INPUT    every run's standard input (default /dev/null)
//   -o OUTPUT   every run's standard output (default /dev/null)
//   -e ENVFILE  the environment of every run: one NAME=value a line (the
//               runner's own environment without it)
//   -j          one JSON line per command: its name and every run's wall
//               time (s), processor time (user + system, s), peak resident
//               size (KB) and exit status
//
// Each run is started with posix_spawn (a vfork and an exec, the file
// actions in the child), standard error left as it is. The clock runs from
// before the spawn to after the wait. A command whose run does not exit
// with status 0 is reported on standard error.
//
// Note on the resident sizes: the kernel carries the peak of the memory a
// process execs from into its figure, and a spawned child execs from the
// runner's memory, so no figure here is below the runner's own peak, which
// is printed last ("runner: peak RSS").
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct command {
    const char *name;
    char **argv;
    double *wall;
    double *cpu;
    long *rss;
    int *status;
};

static double now(void) {
    struct timespec t;

    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double seconds(struct timeval t) {
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static int by_double(const void *a, const void *b) {
    const double x = *(const double *)a;
    const double y = *(const double *)b;

    return (x > y) - (x < y);
}

static int by_long(const void *a, const void *b) {
    const long x = *(const long *)a;
    const long y = *(const long *)b;

    return (x > y) - (x < y);
}

static void *must(void *p) {
    if (!p) {
        perror("alternate");
        exit(1);
    }
    return p;
}

// The environment of ENVFILE: the file read whole, one string per line.
static char **read_env(const char *path) {
    FILE *f = fopen(path, "r");
    struct stat st;

    if (!f || fstat(fileno(f), &st) != 0) {
        perror(path);
        exit(1);
    }
    char *text = must(malloc((size_t)st.st_size + 1));
    const size_t got = fread(text, 1, (size_t)st.st_size, f);
    fclose(f);
    text[got] = '\0';
    size_t lines = 1;
    for (size_t i = 0; i < got; i++)
        lines += text[i] == '\n';
    char **env = must(calloc(lines + 1, sizeof(char *)));
    size_t n = 0;
    for (char *line = text; *line;) {
        char *end = strchr(line, '\n');
        if (end)
            *end = '\0';
        if (*line)
            env[n++] = line;
        if (!end)
            break;
        line = end + 1;
    }
    env[n] = NULL;
    return env;
}

// One run of c; its figures go to index i.
static void run(const struct command *c, size_t i, char **env, const char *input,
                const char *output) {
    posix_spawn_file_actions_t actions;
    struct rusage usage;
    pid_t pid;
    int status;

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double start = now();
    const int err = posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, env);
    if (err != 0) {
        fprintf(stderr, "alternate: %s: %s\n", c->argv[0], strerror(err));
        exit(1);
    }
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            perror("alternate: wait4");
            exit(1);
        }
    const double end = now();
    posix_spawn_file_actions_destroy(&actions);
    if (c->wall) {
        c->wall[i] = end - start;
        c->cpu[i] = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        c->rss[i] = usage.ru_maxrss;
        c->status[i] = status;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            fprintf(stderr, "alternate: %s: killed by signal %d\n", c->name, WTERMSIG(status));
        else
            fprintf(stderr, "alternate: %s: exit status %d\n", c->name, WEXITSTATUS(status));
    }
}

// The nearest-rank percentile of n sorted values.
static size_t rank(size_t n, int percent) {
    const size_t r = (n * (size_t)percent + 99) / 100;

    return r > 0 ? r - 1 : 0;
}

static void print_json_string(const char *s) {
    putchar('"');
    for (; *s; s++) {
        if (*s == '"' || *s == '\\')
            printf("\\%c", *s);
        else if ((unsigned char)*s < 0x20)
            printf("\\u%04x", *s);
        else
            putchar(*s);
    }
    putchar('"');
}

int main(int ac, char **av) {
    long rounds = 20;
    long warmup = 1;
    const char *input = "/dev/null";
    const char *output = "/dev/null";
    char **env = environ;
    int json = 0;
    int opt;

    while ((opt = getopt(ac, av, "+r:w:i:o:e:j")) != -1) {
        switch (opt) {
        case 'r':
            rounds = atol(optarg);
            break;
        case 'w':
            warmup = atol(optarg);
            break;
        case 'i':
            input = optarg;
            break;
        case 'o':
            output = optarg;
            break;
        case 'e':
            env = read_env(optarg);
            break;
        case 'j':
            json = 1;
            break;
        default:
            return 2;
        }
    }
    // getopt stops at the first "--" and steps over it
    if (optind > 1 && strcmp(av[optind - 1], "--") == 0)
        optind--;
    if (rounds < 1 || warmup < 0 || optind >= ac || strcmp(av[optind], "--") != 0) {
        fprintf(stderr, "usage: %s [-r ROUNDS] [-w WARMUP] [-i INPUT] [-o OUTPUT] [-e ENVFILE] "
                        "[-j] -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...\n",
                av[0]);
        return 2;
    }
    // the places of the "--" that start the commands, then each command's
    // argv ended where the next one starts
    int *starts = must(calloc((size_t)ac + 1, sizeof(int)));
    size_t count = 0;
    for (int i = optind; i < ac; i++)
        if (strcmp(av[i], "--") == 0)
            starts[count++] = i;
    starts[count] = ac;
    struct command *commands = must(calloc(count, sizeof(*commands)));
    for (size_t k = 0; k < count; k++) {
        if (starts[k + 1] - starts[k] < 3) {
            fprintf(stderr, "alternate: each command needs a name and a program\n");
            return 2;
        }
        commands[k].name = av[starts[k] + 1];
        commands[k].argv = &av[starts[k] + 2];
    }
    for (size_t k = 1; k < count; k++)
        av[starts[k]] = NULL;
    for (size_t k = 0; k < count; k++) {
        struct command *c = &commands[k];
        c->wall = must(calloc((size_t)rounds, sizeof(double)));
        c->cpu = must(calloc((size_t)rounds, sizeof(double)));
        c->rss = must(calloc((size_t)rounds, sizeof(long)));
        c->status = must(calloc((size_t)rounds, sizeof(int)));
    }
    for (long r = -warmup; r < rounds; r++)
        for (size_t k = 0; k < count; k++) {
            const size_t first = (size_t)((r % (long)count + (long)count) % (long)count);
            struct command c = commands[(first + k) % count];
            if (r < 0)
                c.wall = NULL; // warm-up: nothing kept
            run(&c, r < 0 ? 0 : (size_t)r, env, input, output);
        }
    for (size_t k = 0; k < count; k++) {
        struct command *c = &commands[k];
        const size_t n = (size_t)rounds;
        if (json) {
            printf("{\"name\": ");
            print_json_string(c->name);
            const char *keys[] = {"wall", "cpu"};
            const double *values[] = {c->wall, c->cpu};
            for (int v = 0; v < 2; v++) {
                printf(", \"%s\": [", keys[v]);
                for (size_t i = 0; i < n; i++)
                    printf("%s%.9f", i ? ", " : "", values[v][i]);
                printf("]");
            }
            printf(", \"rss\": [");
            for (size_t i = 0; i < n; i++)
                printf("%s%ld", i ? ", " : "", c->rss[i]);
            printf("], \"status\": [");
            for (size_t i = 0; i < n; i++)
                printf("%s%d", i ? ", " : "", c->status[i]);
            printf("]}\n");
            continue;
        }
        qsort(c->wall, n, sizeof(double), by_double);
        qsort(c->cpu, n, sizeof(double), by_double);
        qsort(c->rss, n, sizeof(long), by_long);
        printf("%s: p10 %.1f us, median %.1f us, cpu median %.1f us, peak RSS median %ld KB\n",
               c->name, c->wall[rank(n, 10)] * 1e6, c->wall[rank(n, 50)] * 1e6,
               c->cpu[rank(n, 50)] * 1e6, c->rss[rank(n, 50)]);
    }
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    if (json)
        printf("{\"runner_rss\": %ld}\n", self.ru_maxrss);
    else
        printf("runner: peak RSS %ld KB\n", self.ru_maxrss);
    return 0;
}
