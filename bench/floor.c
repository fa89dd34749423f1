/* The floor of the program workloads of bench/compare.sh: what starting the
 * same programs costs with nothing around it.
 *   floor spawn N PROGRAM   starts PROGRAM N times, one after the other
 *   floor pipeline N        echo x | cat | ... (N cats), output to stdout
 *   floor stdin FILE PROGRAM [ARG...]
 *                           runs PROGRAM with FILE as its standard input
 *                           (so that hyperfine needs no shell to redirect)
 * vfork + execve + waitpid, the environment passed on as it is. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static pid_t start(char *const argv[], int in, int out) {
    pid_t pid = vfork();

    if (pid == 0) {
        if (in != 0) {
            dup2(in, 0);
            close(in);
        }
        if (out != 1) {
            dup2(out, 1);
            close(out);
        }
        execve(argv[0], argv, environ);
        _exit(127);
    }
    return pid;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "spawn") == 0) {
        char *args[] = {argv[3], NULL};
        for (long n = atol(argv[2]); n > 0; n--) {
            pid_t pid = start(args, 0, 1);
            if (pid < 0 || waitpid(pid, NULL, 0) < 0)
                return 1;
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "pipeline") == 0) {
        long n = atol(argv[2]);
        char *echo[] = {"/bin/echo", "x", NULL};
        char *cat[] = {"/bin/cat", NULL};
        int in = 0;
        for (long k = 0; k <= n; k++) {
            int fds[2] = {-1, 1};
            if (k < n && pipe(fds) < 0)
                return 1;
            if (start(k == 0 ? echo : cat, in, k < n ? fds[1] : 1) < 0)
                return 1;
            if (in != 0)
                close(in);
            if (k < n)
                close(fds[1]);
            in = fds[0];
        }
        while (wait(NULL) > 0)
            ;
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "stdin") == 0) {
        int fd = open(argv[2], O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            return 1;
        if (fd != 0)
            close(fd);
        execv(argv[3], argv + 3);
        return 127;
    }
    fprintf(stderr,
            "usage: floor spawn N PROGRAM | floor pipeline N | floor stdin FILE PROGRAM...\n");
    return 2;
}
