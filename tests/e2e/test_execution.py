"""Starting programs: what a started program inherits (descriptors, signal
dispositions, environment), why a start fails, and a program that stops."""
import os
import re
import resource
import signal
import subprocess
import sys
import unittest

from harness import (KORVAT, TIMEOUT, Session, TempDir, Terminal, base_env, default_signals,
                     fd_list, helper_command, korvat_fds, prompt_of, read, run_piped,
                     under_job_control, word)

CTRL_Z = "\x1a"


def signal_sets(status_text):
    """{"SigBlk": set, "SigIgn": set, "SigCgt": set} of the standard signals
    (the C library and the sanitizers use some above them for themselves)
    from /proc/<pid>/status."""
    sets = {}
    for line in status_text.splitlines():
        name, _, mask = line.partition(":")
        if name in ("SigBlk", "SigIgn", "SigCgt"):
            bits = int(mask.strip(), 16)
            sets[name] = {n + 1 for n in range(31) if bits >> n & 1}
    return sets


class WhatAProgramInherits(unittest.TestCase):
    def test_signal_dispositions_of_a_program(self):
        """A program starts with the default action for every signal that
        korvat changes and the mask korvat was started with, less the end of
        a child; a signal that korvat was started with ignored (SIGHUP under
        nohup) stays ignored, but for the window-size signal, which korvat
        may catch itself, and the end of a child, which korvat waits for."""
        def nohup():
            default_signals()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        def winch_ignored_usr2_blocked():
            default_signals()
            signal.signal(signal.SIGWINCH, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR2})

        def chld_ignored_and_blocked():
            default_signals()
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGUSR1})
        # how korvat is started, and what its programs have ignored and
        # blocked: never the end of a child, which korvat itself waits for
        cases = [(nohup, {signal.SIGHUP}, set()),
                 (winch_ignored_usr2_blocked, set(), {signal.SIGUSR2}),
                 (chld_ignored_and_blocked, set(), {signal.SIGUSR1})]
        for start, ignored, blocked in cases:
            with self.subTest(start=start.__name__), TempDir() as tmp:
                line = "cat /proc/self/status > st\necho x | cat /proc/self/status > st2\n"
                res = run_piped(line, cwd=tmp, preexec_fn=start)
                self.assertEqual(res.stderr, b"")
                for name in ("st", "st2"):
                    what = (start.__name__, name)
                    sets = signal_sets(read(os.path.join(tmp, name)).decode())
                    self.assertEqual(sets["SigBlk"], blocked, what)
                    self.assertEqual(sets["SigCgt"], set(), what)
                    self.assertEqual(sets["SigIgn"], ignored, what)

    def test_korvat_itself_ignores_and_catches_what_it_should(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sets = signal_sets(read("/proc/%d/status" % sh.child.pid).decode())
            self.assertTrue({signal.SIGPIPE, signal.SIGXFSZ, signal.SIGTSTP, signal.SIGTTIN,
                             signal.SIGTTOU} <= sets["SigIgn"], sets)
            self.assertTrue({signal.SIGINT, signal.SIGQUIT} <= sets["SigCgt"], sets)

    def test_a_program_gets_what_korvat_inherited_and_none_of_its_own(self):
        """A descriptor that korvat inherited (a jobserver's, a lock) reaches
        its programs in every mode, as under any shell; none of korvat's own
        does: the script file, the pipe ends of other pieces, here-document
        storage, a builtin's capture. A standard descriptor that korvat was
        started without is opened on /dev/null and reaches them like the
        others. The last line of the -c string is run by korvat's own
        process, which gives its program the same."""
        fds = helper_command("print_fds")
        lines = ("%s > a\necho x | %s > b\n%s | cat > c\ncat << E | %s > d\nbody\nE\n"
                 "export | %s > e\n%s > f | cat << E\nbody\nE\nreadlink /proc/self/fd/0 > z\n"
                 "%s > g\n" % ((fds,) * 7))
        r, w = os.pipe()
        try:
            for mode, args, without_0 in (("-c", ["-c", lines], False),
                                          ("-c without 0", ["-c", lines], True),
                                          ("FILE", ["s.kv"], False),
                                          ("prompt", [], False)):
                def start():
                    default_signals()
                    if without_0:
                        os.close(0)
                with self.subTest(mode), TempDir() as tmp:
                    with open(os.path.join(tmp, "s.kv"), "w") as f:
                        f.write(lines)
                    res = subprocess.run([KORVAT] + args, input=lines.encode(), cwd=tmp,
                                         env=base_env(), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=60, pass_fds=(r,),
                                         preexec_fn=start)
                    self.assertEqual((res.stderr, res.returncode), (b"", 0))
                    for name in "abcdefg":
                        self.assertEqual(fd_list(read(os.path.join(tmp, name))), [0, 1, 2, r],
                                         name)
                    if without_0:
                        self.assertEqual(read(os.path.join(tmp, "z")), b"/dev/null\n")
        finally:
            os.close(r)
            os.close(w)

    def test_at_a_terminal_a_program_gets_what_korvat_inherited_alone(self):
        """After readline has read lines and completed a file name, a
        program gets 0, 1, 2 and the descriptor that korvat inherited, none
        of korvat's own (the key reader's open of the terminal) nor one of
        the libraries."""
        def with_inherited_fd():
            default_signals()
            os.dup2(1, 37, inheritable=True)
        fds = helper_command("print_fds")
        with TempDir() as tmp:
            os.mkdir(os.path.join(tmp, "folder"))
            with Session(cwd=tmp, preexec_fn=with_inherited_fd) as sh:
                sh.send("cd fol\t")
                sh.expect_str("cd folder/")
                sh.run("", cwd=os.path.join(tmp, "folder"))
                self.assertEqual(fd_list(sh.run(fds)), [0, 1, 2, 37])
                self.assertEqual(fd_list(sh.run("echo x | %s | cat" % fds)), [0, 1, 2, 37])
                # korvat itself holds it, and its own second open of the terminal
                self.assertEqual(korvat_fds(sh.child.pid), [0, 1, 2, 3, 37])

    def test_at_a_terminal_programs_start_with_the_mask_korvat_was_started_with(self):
        """Whatever readline's handling of a key or a resize blocked, a
        program starts with the mask korvat was started with, less the end
        of a child."""
        def blocked():
            default_signals()
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGCHLD})
        probe = "cat /proc/self/status"
        # what comes, and what shows that korvat has had it
        cases = [("Ctrl-C", "\x03", "prompt"), ("Ctrl-\\", "\x1c", b"\x00\x00 \x00\x00"),
                 ("Ctrl-Z", "\x1a", None), ("a resize", None, None)]
        with TempDir() as tmp:
            for what, key, shown in cases:
                with self.subTest(what), Session(cwd=tmp, preexec_fn=blocked) as sh:
                    if key:
                        sh.send(key)
                    else:
                        sh.child.setwinsize(30, 100)
                    if shown == "prompt":
                        sh.expect_prompt()
                    elif shown:
                        sh.expect_str(shown)
                    for line in (probe, "echo x | %s | cat" % probe):
                        sets = signal_sets(sh.run(line).decode())
                        self.assertEqual(sets["SigBlk"], {signal.SIGUSR1}, line)

    def test_a_program_that_waits_for_its_children_by_their_signal(self):
        """Started with the end of a child blocked, korvat's programs still
        get it: a program that waits for that signal ends."""
        waits = ("import os, select, signal\n"
                 "r, w = os.pipe()\n"
                 "os.set_blocking(w, False)\n"
                 "signal.set_wakeup_fd(w)\n"
                 "signal.signal(signal.SIGCHLD, lambda *_: None)\n"
                 "pid = os.fork()\n"
                 "if pid == 0:\n"
                 "    os._exit(0)\n"
                 "if select.select([r], [], [], 20)[0]:\n"
                 "    os.waitpid(pid, 0)\n"
                 "    print('reaped')\n")

        def blocked():
            default_signals()
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})
        with TempDir() as tmp:
            with open(os.path.join(tmp, "waits.py"), "w") as f:
                f.write(waits)
            line = "%s waits.py > out\n" % word(sys.executable)
            for mode, args in (("-c", ["-c", line]), ("prompt", [])):
                with self.subTest(mode):
                    res = subprocess.run([KORVAT] + args, input=line.encode(), cwd=tmp,
                                         env=base_env(), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=60,
                                         preexec_fn=blocked)
                    self.assertEqual((res.stderr, res.returncode), (b"", 0))
                    self.assertEqual(read(os.path.join(tmp, "out")), b"reaped\n")

    def test_a_program_dies_of_a_broken_pipe_by_default(self):
        """korvat ignores SIGPIPE; a writer whose reader is gone still ends
        silently by the signal."""
        with TempDir() as tmp:
            res = run_piped("yes | head -c 1 > f\nfalse | yes | true\necho $? > code\n", cwd=tmp)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "f")), b"y")
            self.assertEqual(read(os.path.join(tmp, "code")), b"0\n")

    def test_the_environment_follows_export_and_unset(self):
        """The programs' environment is made once and remade after each
        export or unset, also one inside a pipeline."""
        script = ("/usr/bin/env > e1\nexport KV_A=1\n/usr/bin/env > e2\n"
                  "export KV_A=2 | cat\n/usr/bin/env > e3\nunset KV_A\n/usr/bin/env > e4\n"
                  "export KV_B\n/usr/bin/env > e5\nexport KV_B=\n/usr/bin/env > e6\n"
                  "echo x | unset KV_B | cat\n/usr/bin/env > e7\n")
        expected = [None, b"1", b"2", None, None, b"", None]
        with TempDir() as tmp:
            res = run_piped(script, cwd=tmp)
            self.assertEqual(res.stderr, b"")
            for k, value in enumerate(expected, 1):
                lines = read(os.path.join(tmp, "e%d" % k)).split(b"\n")
                kv = [l.split(b"=", 1)[1] for l in lines if re.match(rb"KV_[AB]=", l)]
                self.assertEqual(kv, [] if value is None else [value], k)


class SmallStack(unittest.TestCase):
    def test_a_builtin_into_a_pipe_with_a_stack_of_64_kib(self):
        """A builtin's output handed to a pipe, the part the pipe takes at
        once and the part a writer of its own feeds in, needs no more stack
        than a 64 KiB limit gives."""
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (64 << 10, 64 << 10))
        for words, count in (("hi", 3), ("y" * 70000, 70001)):
            with self.subTest(count=count), TempDir() as tmp:
                res = run_piped("echo %s | wc -c > n\n" % words, cwd=tmp,
                                preexec_fn=small_stack)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(res.stderr, b"")
                self.assertEqual(int(read(os.path.join(tmp, "n"))), count)


class AStoppedProgram(unittest.TestCase):
    def test_a_program_that_stops_itself_is_continued(self):
        """korvat has no job control: a stopped child is continued and
        waited for to its end."""
        with TempDir() as tmp:
            res = run_piped("/bin/sh -c 'kill -STOP $$; echo resumed' > f\necho $? > code\n"
                            "sleep 0 | /bin/sh -c 'kill -TSTP $$; exit 3'\necho $? >> code\n",
                            cwd=tmp, timeout=TIMEOUT)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "f")), b"resumed\n")
            self.assertEqual(read(os.path.join(tmp, "code")), b"0\n3\n")


class CtrlZ(unittest.TestCase):
    def start(self, tmp):
        child, pid = under_job_control([], "kill", cwd=tmp)
        prompt = prompt_of(tmp)
        child.expect_exact(prompt)
        return child, pid, prompt

    def run_line(self, child, prompt, line):
        child.send(line + "\r")
        child.expect_exact(line.encode() + b"\r\n")
        child.expect_exact([prompt, b"korvat stopped"])
        self.assertNotEqual(child.after, b"korvat stopped", line)
        return child.before.replace(b"\r\n", b"\n")

    def test_ctrl_z_at_the_prompt_and_during_a_program(self):
        from test_signals import wait_for_child
        with TempDir() as tmp:
            child, pid, prompt = self.start(tmp)
            try:
                child.send(CTRL_Z)
                self.assertEqual(self.run_line(child, prompt, "echo alive"), b"alive\n")
                child.send("sleep 2\r")
                child.expect_exact(b"sleep 2\r\n")
                wait_for_child(pid, "sleep")
                child.send(CTRL_Z)
                # the stopped sleep is continued and ends: the prompt returns
                index = child.expect_exact([prompt, b"korvat stopped"])
                self.assertEqual(index, 0, child.before)
                self.assertEqual(self.run_line(child, prompt, "echo $?"), b"0\n")
                child.send("exit 4\r")
                child.expect_exact(b"korvat ended 4")
            finally:
                child.close(force=True)


# korvat in a process group of its own that is not the terminal's
# foreground, on a terminal that stops a background group that writes to it
# (stty tostop), as a shell's background job; standard input from a file
# when no arguments are given. Tells how korvat ended, or that it stopped.
BACKGROUND = r"""
import os, subprocess, sys, termios
attrs = termios.tcgetattr(0)
attrs[3] |= termios.TOSTOP
termios.tcsetattr(0, termios.TCSANOW, attrs)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    if len(sys.argv) == 2:
        os.dup2(os.open("in.txt", os.O_RDONLY), 0)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(pid, pid)
except PermissionError:
    pass  # the child has made its group itself and started korvat already
_, status = os.waitpid(pid, os.WUNTRACED)
if os.WIFSTOPPED(status):
    print("korvat stopped", flush=True)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
else:
    print("korvat ended %d" % os.waitstatus_to_exitcode(status), flush=True)
"""


class ABackgroundJob(unittest.TestCase):
    def test_a_program_that_cannot_start_is_reported_from_the_background(self):
        """The child that reports a program it could not start writes to
        the terminal even when the terminal stops background writers:
        stopped (or interrupted for ever) before its end, it would keep
        korvat waiting for its exec."""
        with TempDir() as tmp:
            with open(os.path.join(tmp, "bad"), "w") as f:
                f.write("not a program\n")
            os.chmod(os.path.join(tmp, "bad"), 0o755)
            with open(os.path.join(tmp, "in.txt"), "w") as f:
                f.write("./bad\n")
            for mode, args in (("script", ["-c", "./bad"]), ("input from a file", [])):
                with self.subTest(mode):
                    child = Terminal(sys.executable, ["-c", BACKGROUND, KORVAT] + args,
                                     cwd=tmp, env=base_env(), timeout=TIMEOUT,
                                     dimensions=(40, 1000))
                    try:
                        child.expect_exact(b"korvat: ./bad: Exec format error")
                        child.expect_exact(b"korvat ended 126")
                    finally:
                        child.close(force=True)


if __name__ == "__main__":
    unittest.main()
