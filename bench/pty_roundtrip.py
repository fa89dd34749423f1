#!/usr/bin/env python3
"""The interactive round trip of a typed line at a terminal: each shell runs
in a pty of its own and gets LINES lines of `echo x` typed one at a time,
each sent only once the shell's answer and its next prompt have come back.
Prints, per shell, the median, minimum and maximum time of the whole
exchange over RUNS runs, and the median per line.

    bench/pty_roundtrip.py [--markdown] KORVAT [BASH]

Timed from the first line sent to the last prompt read, so start-up and
exit are not part of it. Both shells run in the same empty folder with the
same small environment; bash reads no start-up file and is given the same
prompt text as korvat shows (the folder and "$ ").
"""
import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from prompts import prompt_of  # noqa: E402

LINES = int(os.environ.get("BENCH_PTY_LINES", "200"))
RUNS = int(os.environ.get("BENCH_PTY_RUNS", "15"))


def read_until(fd, wanted, buf):
    """Reads from fd until `wanted` is in the bytes read; returns the rest
    after it."""
    while True:
        at = buf.find(wanted)
        if at != -1:
            return buf[at + len(wanted):]
        ready, _, _ = select.select([fd], [], [], 10)
        if not ready:
            raise RuntimeError("no answer within 10 s; had %r" % buf[-200:])
        chunk = os.read(fd, 65536)
        if not chunk:
            raise RuntimeError("the shell ended; had %r" % buf[-200:])
        buf += chunk


def in_pty(argv, cwd, env):
    """The shell `argv` in `cwd`, in a pty of its own: its pid and the pty's
    descriptor."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    return pid, fd


def one_run(argv, cwd, env, prompt):
    pid, fd = in_pty(argv, cwd, env)
    try:
        buf = read_until(fd, prompt, b"")
        start = time.perf_counter()
        for _ in range(LINES):
            os.write(fd, b"echo x\r")
            # the answer, then the next prompt (readline may put its
            # bracketed-paste switches in between)
            buf = read_until(fd, b"echo x", buf)
            buf = read_until(fd, prompt, read_until(fd, b"x\r\n", buf))
        return time.perf_counter() - start
    finally:
        os.write(fd, b"exit\r")
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(fd)


def main():
    args = sys.argv[1:]
    markdown = bool(args) and args[0] == "--markdown"
    if markdown:
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    korvat = os.path.realpath(args[0])
    bash = args[1] if len(args) > 1 else shutil.which("bash")
    cwd = os.path.realpath(tempfile.mkdtemp(prefix="korvat-pty-"))
    prompt = prompt_of(cwd)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cwd, "TERM": "xterm",
           "LANG": "C", "INPUTRC": "/dev/null", "PS1": prompt.decode()}
    shells = [("korvat", [korvat])]
    if bash:
        shells.append(("bash", [bash, "--norc", "--noprofile", "-i"]))
    times = {name: [] for name, _ in shells}
    try:
        for _ in range(RUNS):
            # alternating, so that the machine's load falls on both alike
            for name, argv in shells:
                times[name].append(one_run(argv, cwd, env, prompt))
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    rows = []
    for name, _ in shells:
        t = times[name]
        rows.append((name, statistics.median(t), min(t), max(t)))
    if markdown:
        print("| %d typed lines | median | min | max | per line |" % LINES)
        print("|---|---|---|---|---|")
    for name, med, lo, hi in rows:
        per = med / LINES * 1e6
        if markdown:
            print("| %s | %.1f ms | %.1f ms | %.1f ms | %.0f µs |" % (name, med * 1e3, lo * 1e3,
                                                                  hi * 1e3, per))
        else:
            print("%-7s median %7.1f ms  min %7.1f ms  max %7.1f ms  (%.0f us a line)"
                  % (name, med * 1e3, lo * 1e3, hi * 1e3, per))
    if len(rows) == 2 and not markdown:
        print("korvat/bash %.2f" % (rows[0][1] / rows[1][1]))


if __name__ == "__main__":
    main()
