"""Input that is not a terminal: every byte of a line kept as it is, the
transcript korvat writes for it, and what programs that share the input see.
Each case runs with the script on a pipe and in a file."""
import os
import select
import signal
import subprocess
import time
import unittest

from harness import (KORVAT, TIMEOUT, TempDir, assert_files, base_env, child_named,
                     default_signals, prompt_of, read, unread, until, waits_in_read)

QUIT_BYTES = b"\x00\x00 \x00\x00"


def run_script(data, cwd, how, env=None, out=subprocess.PIPE, err=subprocess.PIPE):
    """korvat with the bytes `data` on standard input, through a pipe or
    from a file, its output and errors to `out` and `err`; returns the
    CompletedProcess (stdout and stderr bytes when piped)."""
    if how == "pipe":
        return subprocess.run([KORVAT], input=data, cwd=cwd, env=env or base_env(),
                              stdout=out, stderr=err, timeout=120,
                              preexec_fn=default_signals)
    path = os.path.join(cwd, ".script")
    with open(path, "wb") as f:
        f.write(data)
    with open(path, "rb") as stdin:
        return subprocess.run([KORVAT], stdin=stdin, cwd=cwd, env=env or base_env(),
                              stdout=out, stderr=err, timeout=120,
                              preexec_fn=default_signals)


def transcript(cwd, steps):
    """What korvat writes for a script: for each (line, output) the prompt,
    the line as read and a line feed, then what the line printed; at the end
    of input the prompt alone."""
    prompt = prompt_of(cwd)
    return b"".join(prompt + line + b"\n" + out for line, out in steps) + prompt


def control_byte_rows():
    """echo of every control byte other than the line feed (and DEL) between
    two letters: the byte comes out as it went in; NUL is dropped."""
    rows = []
    for code in list(range(32)) + [127]:
        if code == 10:
            continue
        byte = bytes([code])
        kept = b"" if code == 0 else byte
        rows.append(("byte %d" % code, b"echo a" + byte + b"b\n",
                     [(b"echo a" + kept + b"b", b"a" + kept + b"b\n")], {}))
    return rows


class LinesAsBytes(unittest.TestCase):
    """Each row: the script, the (line as shown, output) steps, extra
    environment. stdout must be exactly the transcript."""

    ROWS = [
        ("plain lines keep the transcript readline wrote",
         b"echo hello world\npwd\n", None, {}),
        ("a tab is not completion",
         b'echo "a\tb"\n', [(b'echo "a\tb"', b"a\tb\n")], {}),
        ("CR before the line feed is part of the line",
         b"echo a\r\necho $?\n", [(b"echo a\r", b"a\r\n"), (b"echo $?", b"0\n")], {}),
        ("Ctrl-A is not a key",
         b"echo a\x01b\n", [(b"echo a\x01b", b"a\x01b\n")], {}),
        ("an escape sequence is not an arrow key",
         b"echo a\x1b[Ab\n", [(b"echo a\x1b[Ab", b"a\x1b[Ab\n")], {}),
        ("an invalid UTF-8 byte is kept",
         b"echo a\xc3 b\n", [(b"echo a\xc3 b", b"a\xc3 b\n")], {"LC_ALL": "C.UTF-8"}),
        ("a 300-column line is echoed whole",
         b"echo " + b"x" * 300 + b"\n", [(b"echo " + b"x" * 300, b"x" * 300 + b"\n")], {}),
        # the transcript's buffer grows past what is kept between lines
        ("a 60,000-byte line is echoed whole",
         b"echo " + b"y" * 60000 + b"\n", [(b"echo " + b"y" * 60000, b"y" * 60000 + b"\n")], {}),
        ("a last line without a line feed still runs",
         b"echo one\necho last", [(b"echo one", b"one\n"), (b"echo last", b"last\n")], {}),
        ("an empty line is rejected quietly",
         b"\necho $?\n", [(b"", b""), (b"echo $?", b"2\n")], {}),
    ] + control_byte_rows()

    def test_rows(self):
        for name, script, steps, env in self.ROWS:
            for how in ("pipe", "file"):
                with self.subTest(name, how=how), TempDir() as tmp:
                    expected = steps or [(b"echo hello world", b"hello world\n"),
                                         (b"pwd", tmp.encode() + b"\n")]
                    res = run_script(script, tmp, how, env=base_env(**env))
                    self.assertEqual(res.stderr, b"")
                    self.assertEqual(res.stdout, transcript(tmp, expected))


# Programs that take one line of their standard input: head reads ahead
# and gives back, which only a seekable input allows; sh's read takes one byte
# at a time, which works on a pipe too.
HEAD = "head -n 1 > got"
SH_READ = "/bin/sh -c 'read -r x; echo \"$x\" > got'"


class SharedInput(unittest.TestCase):
    """Programs that read the same standard input get exactly what korvat
    has not consumed."""

    CASES = [
        ("a program in the middle of a script",
         "{reader}\nthis line is for the reader\necho next > next\n",
         {"got": b"this line is for the reader\n", "next": b"next\n"}),
        ("after builtin lines",
         "echo a > a\necho b > b\n{reader}\nfor the reader\necho next > next\n",
         {"a": b"a\n", "got": b"for the reader\n", "next": b"next\n"}),
        ("after a here-document",
         "cat << E > body\nbody line\nE\n{reader}\nfor the reader\necho next > next\n",
         {"body": b"body line\n", "got": b"for the reader\n", "next": b"next\n"}),
        ("a program that reads it all",
         "cat > got\nrest 1\nrest 2\n",
         {"got": b"rest 1\nrest 2\n"}),
    ]

    def test_cases(self):
        for name, script, files in self.CASES:
            for how, reader in (("pipe", SH_READ), ("file", SH_READ), ("file", HEAD)):
                with self.subTest(name, how=how, reader=reader), TempDir() as tmp:
                    res = run_script(script.format(reader=reader).encode(), tmp, how)
                    self.assertEqual(res.stderr, b"")
                    for file, content in files.items():
                        self.assertEqual(read(os.path.join(tmp, file)), content, file)

    def test_the_unread_rest_is_left_in_the_file_at_exit(self):
        scripts = [
            ("exit", "echo one > one\nexit\nrest 1\nrest 2\n", b"rest 1\nrest 2\n"),
            ("end of input", "echo one > one\n", b""),
            ("after a here-document", "cat << E > one\none\nE\nexit 3\nrest\n", b"rest\n"),
        ]
        for name, script, rest in scripts:
            with self.subTest(name), TempDir() as tmp:
                path = os.path.join(tmp, "script")
                with open(path, "w") as f:
                    f.write(script)
                # korvat and then cat share one open file, as in `(korvat; cat) < script`
                with open(path, "rb") as stdin:
                    subprocess.run([KORVAT], stdin=stdin, cwd=tmp, env=base_env(),
                                   stdout=subprocess.DEVNULL, timeout=60)
                    got = subprocess.run(["cat"], stdin=stdin, stdout=subprocess.PIPE,
                                         timeout=60).stdout
                self.assertEqual(got, rest)
                self.assertEqual(read(os.path.join(tmp, "one")), b"one\n")


class OneStreamOrder(unittest.TestCase):
    """Standard output and standard error on one file that the script also
    appends to: the transcript of each line comes before what the line
    writes, whoever writes it, and nothing comes twice."""

    def test_every_kind_of_writer(self):
        steps = [
            (b"echo one", b"one\n"),
            (b"nosuch_kv_cmd", b"korvat: nosuch_kv_cmd: command not found\n"),
            (b"cd .", b""),
            (b"/bin/echo two", b"two\n"),
            (b"echo three >> out", b"three\n"),
            (b"echo four | cat", b"four\n"),
            (b"cat << E", b"> > body\n"),
            (b"echo -n", b""),
            (b"pwd > /dev/null", b""),
            # (this message has no line feed of its own)
            (b"unset 1A", b"bash: unset: `1A': not a valid identifier"),
        ]
        script = b"".join(line + b"\n" + (b"body\nE\n" if line == b"cat << E" else b"")
                          for line, _ in steps)
        for how in ("pipe", "file"):
            with self.subTest(how=how), TempDir() as tmp:
                out = os.path.join(tmp, "out")
                with open(out, "ab") as sink:
                    proc = run_script(script, tmp, how, out=sink, err=sink)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(read(out), transcript(tmp, steps))


class UnreadableInput(unittest.TestCase):
    """Input that cannot be read is not its end: korvat says why and ends
    with status 1, whatever the last exit code was."""

    def test_a_read_error_is_reported(self):
        with TempDir() as tmp:
            script = os.path.join(tmp, "script")
            with open(script, "w") as f:
                f.write("echo never > never\n")
            # each: how standard input is opened, and the reason
            rows = [
                ("a directory", lambda: os.open(tmp, os.O_RDONLY | os.O_DIRECTORY),
                 b"Is a directory"),
                ("a file open for writing only", lambda: os.open(script, os.O_WRONLY),
                 b"Bad file descriptor"),
            ]
            for name, opener, reason in rows:
                with self.subTest(name):
                    fd = opener()
                    try:
                        res = subprocess.run([KORVAT], stdin=fd, cwd=tmp, env=base_env(),
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             timeout=60, preexec_fn=default_signals)
                    finally:
                        os.close(fd)
                    self.assertEqual(res.stderr, b"korvat: read error: " + reason + b"\n")
                    self.assertEqual(res.returncode, 1)
                    self.assertEqual(res.stdout, prompt_of(tmp))
                    self.assertFalse(os.path.exists(os.path.join(tmp, "never")))


class Live(unittest.TestCase):
    """korvat on a pipe that the test writes into bit by bit."""

    def start(self, tmp):
        proc = subprocess.Popen([KORVAT], cwd=tmp, env=base_env(), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=default_signals)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def feed(self, proc, data):
        proc.stdin.write(data)
        proc.stdin.flush()

    def until_reading(self, proc):
        """Until korvat has taken everything fed so far and waits for more."""
        until("korvat to wait for input",
              lambda: unread(proc.stdin.fileno()) == 0 and waits_in_read(proc.pid))

    def finish(self, proc):
        """Ends the input; korvat's output and errors once it has ended."""
        return proc.communicate(timeout=60)


    def shows(self, proc, expected):
        """Reads korvat's standard output until it has shown `expected` (and
        no more) since the last call."""
        got = b""
        deadline = time.monotonic() + TIMEOUT
        while got != expected:
            self.assertTrue(expected.startswith(got), got)
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                raise AssertionError("timed out; shown so far: %r" % got)
            got += os.read(proc.stdout.fileno(), 65536)

    def test_the_transcript_is_out_before_korvat_waits(self):
        """A reader of the transcript sees each line before korvat waits:
        for the next line, on a fifo's open for reading and for writing, for
        a here-document's body."""
        with TempDir() as tmp:
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            proc = self.start(tmp)
            prompt = prompt_of(tmp)
            self.feed(proc, b"cd .\n")
            self.shows(proc, prompt + b"cd .\n")
            self.feed(proc, b"cat < fifo\n")
            self.shows(proc, prompt + b"cat < fifo\n")
            with open(fifo, "wb") as w:
                w.write(b"from the fifo\n")
            self.shows(proc, b"from the fifo\n")
            self.feed(proc, b"echo into > fifo\n")
            self.shows(proc, prompt + b"echo into > fifo\n")
            with open(fifo, "rb") as r:
                self.assertEqual(r.read(), b"into\n")
            self.feed(proc, b"cat << E\n")
            self.shows(proc, prompt + b"cat << E\n")
            self.feed(proc, b"body\nE\n")
            out, err = self.finish(proc)
            self.assertEqual(err, b"")
            self.assertEqual(out, b"> > body\n" + prompt)

    def test_a_builtin_line_costs_one_write(self):
        """The transcript of a line goes out in the same write as the line's
        first output: two echo lines are two writes of korvat's, counted by
        the system while korvat waits for the third line."""
        with TempDir() as tmp:
            proc = self.start(tmp)
            prompt = prompt_of(tmp)
            self.feed(proc, b"echo a\necho b\n")
            self.shows(proc, prompt + b"echo a\na\n" + prompt + b"echo b\nb\n")
            self.until_reading(proc)
            with open("/proc/%d/io" % proc.pid) as f:
                writes = next(int(line.split()[1]) for line in f if line.startswith("syscw:"))
            self.assertEqual(writes, 2)
            out, err = self.finish(proc)
            self.assertEqual((out, err, proc.returncode), (prompt, b"", 0))

    def test_a_program_leaves_the_pipe_non_blocking_and_empty(self):
        with TempDir() as tmp:
            proc = self.start(tmp)
            self.feed(proc, b"python3 -c 'import fcntl, os; "
                            b"fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) "
                            b"| os.O_NONBLOCK)'\necho set > set\n")
            until("the flag to be set", lambda: os.path.exists(os.path.join(tmp, "set")))
            # the pipe stays empty until korvat has met it so: a read gave
            # EAGAIN, and korvat waits in a read again
            self.until_reading(proc)
            self.feed(proc, b"echo after > after\n")
            _, err = self.finish(proc)
            self.assertEqual(err, b"")
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(read(os.path.join(tmp, "after")), b"after\n")

    def test_head_takes_one_line_from_the_pipe_and_the_script_goes_on(self):
        with TempDir() as tmp:
            proc = self.start(tmp)
            self.feed(proc, b"head -n 1 > got\n")
            until("head to start", lambda: child_named(proc.pid, "head"))
            self.feed(proc, b"for head\n")
            until("head to end", lambda: not child_named(proc.pid, "head"))
            self.feed(proc, b"echo next > next\n")
            _, err = self.finish(proc)
            self.assertEqual(err, b"")
            self.assertEqual(read(os.path.join(tmp, "got")), b"for head\n")
            self.assertEqual(read(os.path.join(tmp, "next")), b"next\n")

    # Where a SIGINT comes while a script arrives: what korvat has been sent
    # by then, the rest, the files the whole script leaves and what korvat
    # writes ({p}: the prompt). The signal changes nothing that the input
    # says; its only effect is a line feed once the next byte is read.
    INTERRUPTED = [
        ("in a line that opens a here-document",
         b"cat <<EOF | wc -l > count", b"\ntouch PWNED\nEOF\necho end > end\n",
         {"count": b"1\n", "PWNED": None, "end": b"end\n"},
         b"\n{p}cat <<EOF | wc -l > count\n> > {p}echo end > end\n{p}"),
        ("in a body line",
         b"cat << EOF > body\none\ntw", b"o\nEOF\necho end > end\n",
         {"body": b"one\ntwo\n", "end": b"end\n"},
         b"{p}cat << EOF > body\n> > \n> {p}echo end > end\n{p}"),
        ("between body lines of the first of two here-documents",
         b"cat << A > a | cat << B > b\nkept\n", b"touch ranA\nA\ntouch ranB\nB\necho $? > st\n",
         {"a": b"kept\ntouch ranA\n", "b": b"touch ranB\n", "st": b"0\n", "ranA": None,
          "ranB": None},
         b"{p}cat << A > a | cat << B > b\n> > \n> > > {p}echo $? > st\n{p}"),
        ("in the delimiter line",
         b"cat << EOF > body\none\nEO", b"F\necho end > end\n",
         {"body": b"one\n", "end": b"end\n"},
         b"{p}cat << EOF > body\n> > \n{p}echo end > end\n{p}"),
    ]

    def test_sigint_while_a_line_arrives_changes_nothing_of_it(self):
        for name, before, after, files, shown in self.INTERRUPTED:
            with self.subTest(name), TempDir() as tmp:
                proc = self.start(tmp)
                self.feed(proc, before)
                self.until_reading(proc)
                proc.send_signal(signal.SIGINT)
                self.feed(proc, after)
                out, err = self.finish(proc)
                self.assertEqual(err, b"")
                self.assertEqual(proc.returncode, 0)
                assert_files(self, tmp, files)
                prompt = prompt_of(tmp)
                self.assertEqual(out, shown.replace(b"{p}", prompt))

    def test_sigint_before_a_line_begins_drops_nothing(self):
        with TempDir() as tmp:
            proc = self.start(tmp)
            self.until_reading(proc)
            proc.send_signal(signal.SIGINT)
            self.feed(proc, b"echo ran > ran\n")
            out, err = self.finish(proc)
            self.assertEqual(err, b"")
            self.assertEqual(read(os.path.join(tmp, "ran")), b"ran\n")
            self.assertEqual(out, b"\n" + transcript(tmp, [(b"echo ran > ran", b"")]))

    def test_sigquit_in_the_middle_of_a_line_keeps_it(self):
        with TempDir() as tmp:
            proc = self.start(tmp)
            self.feed(proc, b"echo ")
            self.until_reading(proc)
            proc.send_signal(signal.SIGQUIT)
            self.feed(proc, b"kept > kept\n")
            out, err = self.finish(proc)
            self.assertEqual(err, b"")
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(read(os.path.join(tmp, "kept")), b"kept\n")
            self.assertEqual(out, QUIT_BYTES + transcript(tmp, [(b"echo kept > kept", b"")]))


if __name__ == "__main__":
    unittest.main()
