#!/usr/bin/env python3
"""Tab completion of a command's first word over a long PATH, korvat against
bash: PATH has 50 folders of 200 programs each (10,000 programs), and each
shell, in a pty of its own, completes the same names. Prints, per shell and
case, the median and minimum time from the Tab key to the shell's answer
over RUNS rounds, the shells taking turns.

    bench/complete_bench.py [--markdown] [--count] KORVAT [BASH]

The cases: one Tab that completes a name found in the last folder; Tab Tab
that lists the ten names sharing a prefix; Tab Tab on a prefix of all
10,000 names, timed to readline's question whether to show them all. Each
is timed from the Tab sent to the answer read, so what is typed before is
not part of it. bash reads no start-up file and is given korvat's prompt.
--count also attaches strace to each shell for one completion of the first
case and prints its system calls by name.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from prompts import prompt_of  # noqa: E402
from pty_roundtrip import in_pty, read_until  # noqa: E402

RUNS = int(os.environ.get("BENCH_COMPLETE_RUNS", "30"))
FOLDERS = 50
PROGRAMS = 200


def lay_out(root):
    """The PATH folders and their programs; returns PATH."""
    folders = []
    for d in range(FOLDERS):
        folder = os.path.join(root, "d%02d" % d)
        os.mkdir(folder)
        for n in range(PROGRAMS):
            path = os.path.join(folder, "kvzb%02d_%03d" % (d, n))
            with open(path, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(path, 0o755)
        folders.append(folder)
    return ":".join(folders)


last = "kvzb%02d_%03d" % (FOLDERS - 1, PROGRAMS - 1)
# name, what is typed first, the keys timed, what ends the answer
CASES = [
    ("one Tab, one name", last.encode(), b"\t", b" "),
    ("Tab Tab, 10 names", last[:-1].encode(), b"\t\t", None),
    ("Tab Tab, 10,000 names", b"kvzb", b"\t\t", b"(y or n)"),
]


def start(argv, cwd, env, prompt):
    """The shell in a pty of its own, once it has shown its prompt."""
    pid, fd = in_pty(argv, cwd, env)
    read_until(fd, prompt, b"")
    return pid, fd


def stop(pid, fd, prompt):
    """Ends the shell: a fresh prompt, then exit (a Ctrl-C drops what is
    typed ahead of it)."""
    try:
        os.write(fd, b"\x03")
        read_until(fd, prompt, b"")
        os.write(fd, b"exit\r")
        read_until(fd, b"exit", b"")
    except (OSError, RuntimeError):
        os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(fd)


def one_case(fd, prompt, typed, keys, answer):
    """Types `typed`, then times `keys` until `answer` has come; leaves an
    empty line."""
    os.write(fd, typed)
    buf = read_until(fd, typed, b"")
    question = answer == b"(y or n)"
    if answer is None:
        # the listing is out when the prompt and the line are drawn again
        answer = prompt + typed
    t = time.perf_counter()
    os.write(fd, keys)
    read_until(fd, answer, buf)
    took = time.perf_counter() - t
    if question:
        # no to readline's question, and the line is drawn again
        os.write(fd, b"n")
        read_until(fd, prompt + typed, b"")
    # the line emptied (Ctrl-U), a mark typed and seen, emptied again
    os.write(fd, b"\x15Q")
    read_until(fd, b"Q", b"")
    os.write(fd, b"\x15")
    return took


def count_calls(argv, cwd, env, prompt):
    """The system calls of one completion of the first case, by strace -c."""
    pid, fd = start(argv, cwd, env, prompt)
    name, typed, keys, answer = CASES[0]
    out = tempfile.mktemp(prefix="korvat-strace-")
    try:
        os.write(fd, typed)
        read_until(fd, typed, b"")
        tracer = subprocess.Popen(["strace", "-c", "-o", out, "-p", str(pid)],
                                  stderr=subprocess.PIPE)
        # strace says when it is attached
        tracer.stderr.readline()
        os.write(fd, keys)
        read_until(fd, answer, b"")
        tracer.send_signal(2)
        tracer.wait()
        with open(out) as f:
            return f.read()
    finally:
        stop(pid, fd, prompt)
        if os.path.exists(out):
            os.remove(out)


def main():
    args = sys.argv[1:]
    markdown = "--markdown" in args
    count = "--count" in args
    args = [a for a in args if a not in ("--markdown", "--count")]
    if not args:
        sys.exit(__doc__)
    korvat = os.path.realpath(args[0])
    bash = args[1] if len(args) > 1 else shutil.which("bash")
    root = os.path.realpath(tempfile.mkdtemp(prefix="korvat-complete-"))
    try:
        path = lay_out(root)
        cwd = os.path.join(root, "work")
        os.mkdir(cwd)
        prompt = prompt_of(cwd)
        env = {"PATH": path, "HOME": cwd, "TERM": "xterm", "LANG": "C", "INPUTRC": "/dev/null",
               "PS1": prompt.decode(), "HISTFILE": "/dev/null"}
        shells = [("korvat", [korvat])]
        if bash:
            shells.append(("bash", [bash, "--norc", "--noprofile", "-i"]))
        times = {(name, case[0]): [] for name, _ in shells for case in CASES}
        running = {name: start(argv, cwd, env, prompt) for name, argv in shells}
        try:
            # one case at a time, the shells taking turns, each round
            # starting with the other: the machine's load falls on both
            # alike, and what one case leaves behind (the 10,000 names)
            # does not fall on another
            for case, typed, keys, answer in CASES:
                for run in range(RUNS):
                    order = shells[run % len(shells):] + shells[:run % len(shells)]
                    for name, _ in order:
                        pid, fd = running[name]
                        times[(name, case)].append(one_case(fd, prompt, typed, keys, answer))
        finally:
            for pid, fd in running.values():
                stop(pid, fd, prompt)
        if markdown:
            print("| %d runs | %s |" % (RUNS, " | ".join("%s: median (min)" % c[0] for c in CASES)))
            print("|---|%s" % ("---|" * len(CASES)))
        for name, _ in shells:
            cells = ["%.2f ms (%.2f)" % (statistics.median(times[(name, c[0])]) * 1e3,
                                         min(times[(name, c[0])]) * 1e3) for c in CASES]
            if markdown:
                print("| %s | %s |" % (name, " | ".join(cells)))
            else:
                print("%-7s %s" % (name, "   ".join("%s: %s" % (c[0], cell)
                                                   for c, cell in zip(CASES, cells))))
        if count:
            if not shutil.which("strace"):
                sys.exit("bench: --count needs strace")
            for name, argv in shells:
                print("\n%s, one completion of %s:" % (name, last))
                print(count_calls(argv, cwd, env, prompt))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
