"""Redirections: <, >, >> opened for their command, failures that stop the
whole line, quoted operators, and no descriptor left behind."""
import errno
import os
import signal
import subprocess
import sys
import time
import unittest

from harness import (KORVAT, TIMEOUT, Session, TempDir, assert_terminal_fds, base_env,
                     default_signals, fd_list, helper, helper_command, korvat_fds, run_piped,
                     assert_files, read, until)


MISSING = b"korvat: missing: No such file or directory\n"


class PipedScripts(unittest.TestCase):
    """Each case: the files laid out first, the script, then the files
    expected afterwards (None: must not exist), stderr and the status."""

    SETUP = {"in": b"hello\n", "a": b"from a\n", "b": b"from b\n",
             "old": b"old text\n"}

    CASES = [
        ("in and out", "cat < in > out\n",
         {"out": b"hello\n"}, b"", 0),
        ("operator first", "< in cat > out\n",
         {"out": b"hello\n"}, b"", 0),
        ("output before input", "cat > out < in\n",
         {"out": b"hello\n"}, b"", 0),
        ("last input wins", "cat < a < b > out\n",
         {"out": b"from b\n"}, b"", 0),
        ("last output wins, earlier ones emptied", "echo x > old > f2\n",
         {"old": b"", "f2": b"x\n"}, b"", 0),
        ("append", "echo one > f\necho two >> f\necho three>>f\n",
         {"f": b"one\ntwo\nthree\n"}, b"", 0),
        ("no blanks around operators", "cat<in>out\n",
         {"out": b"hello\n"}, b"", 0),
        ("missing input: nothing created, code 1",
         "cat < missing > out\necho $? > st\n",
         {"out": None, "st": b"1\n"}, MISSING, 0),
        ("missing input after an output: the output is made",
         "cat > old < missing\necho $? > st\n",
         {"old": b"", "st": b"1\n"}, MISSING, 0),
        ("failure in a later command stops the whole line",
         "echo ran > old | cat < missing | echo ran > later\n",
         {"old": b"", "later": None}, MISSING, 1),
        ("input directory", "mkdir d\ncat < d\necho $? > st\n",
         {"st": b"1\n"}, b"korvat: d: Permission denied\n", 0),
        ("output directory", "mkdir d\necho x > d\necho x >> d\n",
         {}, b"korvat: d: Permission denied\nkorvat: d: Permission denied\n", 1),
        ("output in a missing directory", "echo x > nodir/f\n",
         {}, b"korvat: nodir/f: Permission denied\n", 1),
        ("quoted operators are words", "echo \">\" f '<' in > out\n",
         {"out": b"> f < in\n", "f": None}, b"", 0),
        ("quoted target names one file", "echo x > \"my file\"\ncat < 'my file' > out\n",
         {"my file": b"x\n", "out": b"x\n", "my": None}, b"", 0),
        ("target from a variable", "export T=tgt\necho x > $T\n",
         {"tgt": b"x\n"}, b"", 0),
        ("target that expanded to nothing takes the next word",
         "echo x > $NOPE out\n",
         {"out": b"x\n"}, b"", 0),
        ("operator at the end opens nothing", "echo x > $NOPE\n",
         {}, b"", 0),
        ("an operator as the target", "echo x > > f\n",
         {">": b"", "f": b"x f\n"}, b"", 0),
        ("redirection alone", "> made\n< in\n",
         {"made": b""}, b"", 0),
    ]

    def test_cases(self):
        for name, script, files, err, status in self.CASES:
            with self.subTest(name), TempDir() as tmp:
                for fname, content in self.SETUP.items():
                    with open(os.path.join(tmp, fname), "wb") as f:
                        f.write(content)
                res = run_piped(script, cwd=tmp)
                self.assertEqual(res.stderr, err)
                self.assertEqual(res.returncode, status)
                assert_files(self, tmp, files)

    def test_a_failed_line_runs_nothing_and_leaves_no_record(self):
        with TempDir() as tmp:
            script = "echo first > one | cat < missing\necho second > two\n"
            res = run_piped(script, cwd=tmp)
            self.assertEqual(res.stderr, MISSING)
            self.assertEqual(read(os.path.join(tmp, "one")), b"")
            self.assertEqual(read(os.path.join(tmp, "two")), b"second\n")



class Fifos(unittest.TestCase):
    """A fifo pairs each open of one end with an open of the other, so a
    target opened more than once loses what went through the first open, or
    waits at the second for a partner that never comes."""

    # The far end opens the fifo once. A writer waits for korvat's open of
    # the other end (the open fails until a reader is there), then writes
    # the file data at once and closes, as `echo data > fifo` would; a reader
    # copies what it reads into fifo.got.
    FAR_END = (
        "import errno, fcntl, os, sys, time\n"
        "path, mode = sys.argv[1], sys.argv[2]\n"
        "if mode == 'write':\n"
        "    with open('data', 'rb') as data:\n"
        "        text = data.read()\n"
        "    while True:\n"
        "        try:\n"
        "            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)\n"
        "            break\n"
        "        except OSError as e:\n"
        "            if e.errno != errno.ENXIO:\n"
        "                raise\n"
        "            time.sleep(0.001)\n"
        "    fcntl.fcntl(fd, fcntl.F_SETFL, 0)\n"
        "    with os.fdopen(fd, 'wb') as f:\n"
        "        f.write(text)\n"
        "else:\n"
        "    with open(path, 'rb') as f, open(path + '.got', 'wb') as got:\n"
        "        got.write(f.read())\n")
    DATA = b"0123456789abcdef" * 8192

    CASES = [
        # name, line, far end, file that must hold the data afterwards
        ("input", "cat < fifo > out\n", "write", "out"),
        ("input in a pipeline, after another", "< data cat < fifo | cat > out\n", "write", "out"),
        ("output", "cat < data > fifo\n", "read", "fifo.got"),
        ("append", "cat < data >> fifo\n", "read", "fifo.got"),
    ]

    def test_each_fifo_target_is_opened_once(self):
        for name, line, mode, holder in self.CASES:
            with self.subTest(name), TempDir() as tmp:
                os.mkfifo(os.path.join(tmp, "fifo"))
                with open(os.path.join(tmp, "data"), "wb") as f:
                    f.write(self.DATA)
                far = subprocess.Popen([sys.executable, "-c", self.FAR_END, "fifo", mode],
                                       cwd=tmp, stderr=subprocess.PIPE)
                try:
                    res = run_piped(line, cwd=tmp, timeout=20)
                    _, far_err = far.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail("hung: a fifo target was opened twice")
                finally:
                    far.kill()
                    far.wait()
                self.assertEqual(res.stderr, b"")
                self.assertEqual(res.returncode, 0)
                self.assertEqual(far.returncode, 0, far_err)
                if holder:
                    self.assertTrue(read(os.path.join(tmp, holder)) == self.DATA,
                                    "the data came through changed or cut")


def waits_in_open(pid):
    """Whether process `pid` is blocked in an open (x86-64: openat or open)."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] in ("257", "2")


def wait_in_open(pid):
    until("korvat to wait in an open", lambda: waits_in_open(pid))


def signal_pending(pid, sig):
    """Whether the signal `sig` is pending for process `pid` (sent, not yet
    taken)."""
    with open("/proc/%d/status" % pid) as f:
        masks = [int(line.split()[1], 16) for line in f
                 if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask & (1 << (sig - 1)) for mask in masks)


def interrupt_in_open(pid):
    """Sends SIGINT to process `pid`, which waits in an open, and waits until
    it has taken the signal and waits in an open again: an open seen before
    the signal was taken would be the interrupted one, and an end of the fifo
    opened then could come and go before the open restarts."""
    os.kill(pid, signal.SIGINT)
    until("korvat to take the SIGINT", lambda: not signal_pending(pid, signal.SIGINT))
    wait_in_open(pid)


def open_far_end(path, flags):
    """Opens the other end of the fifo `path` once korvat's end is open:
    without waiting for ever if korvat's never comes."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            fd = os.open(path, flags | os.O_NONBLOCK)
            os.set_blocking(fd, True)
            return fd
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
            time.sleep(0.01)


class InterruptedOpens(unittest.TestCase):
    """An open of a fifo waits for the other end. Ctrl-C gives the line up
    then, as during a here-document: no command of it runs, no message, the
    exit code stays, no descriptor is left open. Ctrl-\\ does not: the open
    goes on."""

    LINES = ["cat < ff", "echo x > ff", "echo x >> ff"]

    def test_ctrl_c_at_the_prompt(self):
        for target in self.LINES:
            with self.subTest(target), TempDir() as tmp, Session(cwd=tmp) as sh:
                os.mkfifo(os.path.join(tmp, "ff"))
                sh.run("/bin/sh -c 'exit 3'")
                fds = korvat_fds(sh.child.pid)
                line = "/bin/sh -c 'echo ran > ran' > made | " + target
                sh.sendline(line)
                sh.expect_str(line + "\r\n")
                wait_in_open(sh.child.pid)
                sh.send("\x03")
                # the prompt shown again by the interrupt, then the read
                # loop's own, as after a program that Ctrl-C ended
                sh.child.expect_exact(b"\r\n" + sh.prompt + sh.prompt)
                self.assertEqual(sh.run("echo $?"), b"3\n")
                self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))
                # the redirection before it did take effect
                self.assertTrue(os.path.exists(os.path.join(tmp, "made")))
                self.assertEqual(korvat_fds(sh.child.pid), fds)

    def test_ctrl_backslash_lets_the_open_go_on(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            fifo = os.path.join(tmp, "ff")
            os.mkfifo(fifo)
            sh.sendline("cat < ff")
            sh.expect_str("cat < ff\r\n")
            wait_in_open(sh.child.pid)
            sh.send("\x1c")
            # The terminal sends the signal before it echoes the key, and it
            # may do both a while after the key was written: the other end is
            # opened only once korvat has the signal, or else cat could be
            # started by then and be the one the key ends.
            sh.expect_str("^\\")
            fd = open_far_end(fifo, os.O_WRONLY)
            os.write(fd, b"through\n")
            os.close(fd)
            sh.expect_str("through\r\n")
            sh.expect_str(b"\x00\x00 \x00\x00")
            sh.expect_prompt()
            self.assertEqual(sh.run("echo $?"), b"0\n")

    def test_sigint_in_a_script_changes_nothing(self):
        """Input that is not a terminal runs its lines as sent: a SIGINT
        during the open writes its line feed, and the open goes on until the
        other end comes."""
        for target in self.LINES:
            with self.subTest(target), TempDir() as tmp:
                fifo = os.path.join(tmp, "ff")
                os.mkfifo(fifo)
                script = ("/bin/sh -c 'exit 3'\n/bin/sh -c 'echo ran > ran' | %s\n"
                          "echo $? > code\n" % target)
                with open(os.path.join(tmp, "script"), "w") as f:
                    f.write(script)
                with open(os.path.join(tmp, "script")) as stdin:
                    proc = subprocess.Popen([KORVAT], stdin=stdin, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=tmp, env=base_env(),
                                            preexec_fn=default_signals)
                try:
                    wait_in_open(proc.pid)
                    interrupt_in_open(proc.pid)
                    reader = target.startswith("cat")
                    fd = open_far_end(fifo, os.O_WRONLY if reader else os.O_RDONLY)
                    if reader:
                        os.write(fd, b"into cat\n")
                    else:
                        while os.read(fd, 4096):
                            pass
                    os.close(fd)
                    out, err = proc.communicate(timeout=TIMEOUT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                self.assertEqual((proc.returncode, err), (0, b""))
                self.assertEqual(read(os.path.join(tmp, "ran")), b"ran\n")
                self.assertEqual(read(os.path.join(tmp, "code")), b"0\n")
                line = ("%s$ /bin/sh -c 'echo ran > ran' | %s\n" % (tmp, target)).encode()
                self.assertIn(line, out)
                self.assertIn(b"\n", out[out.index(line) + len(line):])


class FromThePrompt(unittest.TestCase):
    def test_redirections_at_the_prompt(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            self.assertEqual(sh.run("echo hi > out"), b"")
            self.assertEqual(sh.run("cat < out"), b"hi\n")
            self.assertEqual(sh.run("cat<out|wc -c>n"), b"")
            self.assertEqual(read(os.path.join(tmp, "n")).strip(), b"3")
            self.assertEqual(sh.run("cat < missing > never"), MISSING)
            self.assertFalse(os.path.exists(os.path.join(tmp, "never")))
            self.assertEqual(sh.run("echo $?"), b"1\n")
            self.assertEqual(sh.run("echo \">\" f"), b"> f\n")


class Descriptors(unittest.TestCase):
    """A started program holds exactly 0, 1 and 2, and korvat itself holds
    nothing more after lines that opened files, failed, or read bodies."""

    def test_started_programs_hold_only_the_standard_descriptors(self):
        fds = helper_command("print_fds")
        lines = [
            "%s < in > o1" % fds,
            "%s < in < in2 >> o2" % fds,
            "%s > x > o3" % fds,
            "%s << E > o4\nbody\nE" % fds,
            "cat < in | %s > o5" % fds,
            "%s << E | cat > o6\nbody\nE" % fds,
            "%s < in > o7 | cat << E > o8\nbody\nE" % fds,
        ]
        with TempDir() as tmp:
            for name in ("in", "in2"):
                with open(os.path.join(tmp, name), "w") as f:
                    f.write("text\n")
            res = run_piped("\n".join(lines) + "\n", cwd=tmp)
            self.assertEqual(res.stderr, b"")
            for i in range(1, 8):
                out = read(os.path.join(tmp, "o%d" % i))
                self.assertEqual(fd_list(out), [0, 1, 2], "o%d: %r" % (i, out))

    def test_korvat_holds_nothing_more_after_its_lines(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            with open(os.path.join(tmp, "in"), "w") as f:
                f.write("text\n")
            before = korvat_fds(sh.child.pid)
            sh.run("cat < in > out")
            sh.run("cat < in < in >> out > out2")
            sh.run("cat < in > out < missing")
            sh.run("echo x > out | cat < missing")
            sh.run("mkdir d")
            sh.run("cat < d")
            sh.sendline("cat << E > out")
            sh.expect_str("cat << E > out\r\n")
            for line in ("a", "E"):
                sh.expect_str("> ")
                sh.sendline(line)
            sh.expect_prompt()
            self.assertEqual(korvat_fds(sh.child.pid), before)
            assert_terminal_fds(self, sh.child.pid)


if __name__ == "__main__":
    unittest.main()
