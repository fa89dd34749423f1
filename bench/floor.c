/* The floors of bench/compare.sh: what a workload's programs and bytes cost
 * with nothing around them.
 *   floor spawn N PROGRAM   starts PROGRAM N times, one after the other
 *   floor pipeline N        echo x | cat | ... (N cats), output to stdout
 *   floor pipe PROGRAM [ARG...]
 *                           reads standard input in blocks and writes it into
 *                           a pipe that PROGRAM reads (the least a shell does
 *                           for a here-document: read the body, hand it on)
 *   floor memfile PROGRAM [ARG...]
 *                           reads standard input in blocks into a memory
 *                           file, then starts PROGRAM reading it (the least
 *                           a shell does that stores a body whole before its
 *                           command starts, as korvat does with one larger
 *                           than a pipe)
 * vfork + execve + waitpid, the environment passed on as it is. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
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

// Every byte of standard input into fd; 0, or -1 when a read or write fails.
static int copy_to(int fd) {
    static char block[65536];

    for (;;) {
        ssize_t got = read(0, block, sizeof(block));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? 0 : -1;
        for (ssize_t done = 0; done < got;) {
            ssize_t n = write(fd, block + done, (size_t)(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            done += n;
        }
    }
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
    if (argc >= 3 && strcmp(argv[1], "pipe") == 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0)
            return 1;
        pid_t pid = start(argv + 2, fds[0], 1);
        close(fds[0]);
        if (pid < 0)
            return 1;
        int failed = copy_to(fds[1]);
        close(fds[1]);
        int status;
        if (waitpid(pid, &status, 0) < 0 || failed)
            return 1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (argc >= 3 && strcmp(argv[1], "memfile") == 0) {
        int fd = memfd_create("floor", MFD_CLOEXEC);
        if (fd < 0 || copy_to(fd) != 0 || lseek(fd, 0, SEEK_SET) != 0)
            return 1;
        pid_t pid = start(argv + 2, fd, 1);
        close(fd);
        int status;
        if (pid < 0 || waitpid(pid, &status, 0) < 0)
            return 1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    fprintf(stderr, "usage: floor spawn N PROGRAM | floor pipeline N | floor pipe PROGRAM... | "
                    "floor memfile PROGRAM...\n");
    return 2;
}
