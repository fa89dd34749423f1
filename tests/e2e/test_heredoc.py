"""Here-documents: read at parse time, each line expanded, ended by the
delimiter line as typed or by the end of input, any size."""
import os
import subprocess
import unittest

from harness import (KORVAT, Session, TempDir, base_env, default_signals, prompt_of, run_piped,
                     assert_files, read)


def heredoc(sh, line, body):
    """Type `line`, then each body line at its "> " prompt; returns what the
    command printed after the last body line."""
    sh.sendline(line)
    sh.expect_str(line + "\r\n")
    for text in body:
        sh.expect_str("> ")
        sh.sendline(text)
    sh.child.expect_exact(body[-1].encode() + b"\r\n")
    return sh.expect_prompt().replace(b"\r\n", b"\n")


class AtThePrompt(unittest.TestCase):
    def test_lines_are_prompted_and_expanded(self):
        env = base_env(HOME="/home/someone")
        with TempDir() as tmp, Session(cwd=tmp, env=env) as sh:
            self.assertEqual(heredoc(sh, "cat << E", ["a", "$HOME", "E"]),
                             b"a\n/home/someone\n")

    def test_end_of_input_ends_the_body_quietly(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("cat << E")
            sh.expect_str("cat << E\r\n")
            sh.expect_str("> ")
            sh.sendline("kept")
            sh.expect_str("> ")
            sh.child.sendeof()
            self.assertEqual(sh.expect_prompt().replace(b"\r\n", b"\n"), b"kept\n")
            self.assertEqual(sh.run("echo $?"), b"0\n")


class PipedScripts(unittest.TestCase):
    """Each case: the script and the files it must leave (None: absent)."""

    CASES = [
        ("expansion, quotes kept",
         "export A=val\ncat << E > out\n$A '$A' \"$A\" $?x\nE\n",
         {"out": b"val '$A' \"val\" 0x\n"}),
        ("an unclosed single quote protects the rest",
         "export A=val\ncat << E > out\nit's $A\nE\n",
         {"out": b"it's $A\n"}),
        ("quoted delimiter still expands",
         "export A=val\ncat << \"E\" > out\n$A\nE\n",
         {"out": b"val\n"}),
        ("delimiter compared as typed, before expansion",
         "export D=E\ncat << E > out\n$D\nE \n E\nE\n",
         {"out": b"E\nE \n E\n"}),
        ("empty delimiter ends at the first empty line",
         "cat << \"\" > out\na\n\necho next > after\n",
         {"out": b"a\n", "after": b"next\n"}),
        ("two in one command: the last one is the input",
         "cat << A << B > out\nfirst\nA\nsecond\nB\n",
         {"out": b"second\n"}),
        ("several in a pipeline, read left to right",
         "cat << A > fa | cat << B > fb | cat << C > fc\na\nA\nb\nB\nc\nC\n",
         {"fa": b"a\n", "fb": b"b\n", "fc": b"c\n"}),
        ("the script goes on after the delimiter",
         "cat << E > out\nbody\nE\necho after > after\n",
         {"out": b"body\n", "after": b"after\n"}),
        ("end of input before the delimiter",
         "cat << E > out\none\ntwo",
         {"out": b"one\ntwo\n"}),
        ("a here-document alone is read and runs nothing",
         "<< E\nbody\nE\necho $? > st\n",
         {"st": b"0\n"}),
    ]

    def test_cases(self):
        for name, script, files in self.CASES:
            with self.subTest(name), TempDir() as tmp:
                res = run_piped(script, cwd=tmp)
                self.assertEqual(res.stderr, b"")
                self.assertEqual(res.returncode, 0)
                assert_files(self, tmp, files)

    def test_the_transcript_shows_a_prompt_for_each_body_line(self):
        """The body's lines are not echoed; each read, the delimiter's
        included, is prompted with "> " in one write."""
        with TempDir() as tmp:
            res = run_piped("cat << E\none\ntwo\nE\necho after\n", cwd=tmp)
            prompt = prompt_of(tmp)
            self.assertEqual(res.stdout, prompt + b"cat << E\n> > > one\ntwo\n"
                             + prompt + b"echo after\nafter\n" + prompt)

    def test_delimiter_from_a_variable(self):
        with TempDir() as tmp:
            res = run_piped("export X=STOP\ncat << $X > out\nline\nSTOP\n", cwd=tmp)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "out")), b"line\n")

    def test_a_failing_redirection_after_it_runs_nothing(self):
        with TempDir() as tmp:
            res = run_piped("cat << E < missing > out\nbody\nE\necho $? > st\n", cwd=tmp)
            self.assertEqual(res.stderr, b"korvat: missing: No such file or directory\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "out")))
            self.assertEqual(read(os.path.join(tmp, "st")), b"1\n")

    def test_a_ten_megabyte_body_from_a_file(self):
        line = "0123456789" * 10 + "\n"
        count = 10 * 1024 * 1024 // len(line) + 1
        with TempDir() as tmp:
            script = os.path.join(tmp, "script")
            with open(script, "w") as f:
                f.write("cat << END | wc -c > count\n")
                f.write(line * count)
                f.write("END\necho done > done\n")
            with open(script, "rb") as stdin:
                res = subprocess.run([KORVAT], stdin=stdin, cwd=tmp, env=base_env(),
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, timeout=300)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(res.returncode, 0)
            self.assertEqual(int(read(os.path.join(tmp, "count"))), len(line) * count)
            self.assertEqual(read(os.path.join(tmp, "done")), b"done\n")

    def test_a_body_larger_than_a_pipe_from_a_pipe(self):
        body = "".join("line %d\n" % i for i in range(20000))
        with TempDir() as tmp:
            res = run_piped("cat << END > out\n" + body + "END\necho done > done\n",
                            cwd=tmp, timeout=300)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "out")), body.encode())
            self.assertEqual(read(os.path.join(tmp, "done")), b"done\n")

    def test_the_input_after_a_body_is_left_whole_to_what_follows(self):
        """From a script file korvat reads ahead in blocks and takes a body
        in runs of whole lines; wherever a block ends (about the delimiter
        line, a line with a reference, the last line), the body arrives
        whole, the next line runs, and a program that reads the rest of the
        file gets exactly the bytes after that line."""
        head = "export A=a\ncat << E > out\n"
        tail = "echo never run > ran\nlast line without a line feed"
        line = "a body line of forty-eight bytes, and no more..\n"
        # the ends of the first blocks: 4 KiB, then blocks twice as large;
        # the delimiter line from four bytes before one to one byte after
        for end in (4096, 4096 + 8192, 4096 + 8192 + 16384):
            for shift in range(-4, 2):
                with self.subTest(end=end, shift=shift), TempDir() as tmp:
                    body = line * ((end - len(head)) // len(line) - 1)
                    body += "x" * (end + shift - len(head) - len(body) - 4) + "\n"
                    body += "$A\n"
                    self.assertEqual(len(head + body), end + shift)
                    res = run_script(head + body + "E\ncat > rest\n" + tail, tmp, "file")
                    self.assertEqual(res.stderr, b"")
                    self.assertEqual(res.returncode, 0)
                    assert_files(self, tmp, {"out": body[:-3].encode() + b"a\n",
                                             "rest": tail.encode(), "ran": None})


def run_script(script, cwd, how):
    """korvat with `script` on standard input, through a pipe or from a file."""
    if how == "pipe":
        return run_piped(script, cwd=cwd)
    path = os.path.join(cwd, ".script")
    with open(path, "w") as f:
        f.write(script)
    with open(path, "rb") as stdin:
        return subprocess.run([KORVAT], stdin=stdin, cwd=cwd, env=base_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=default_signals)


# Messages of the lines below.
QUOTE = b"korvat: Quote is not closed\n"
PIPE = b"korvat: Pipe must be followed and preced by a command or redirection\n"
MISSING = b"korvat: missing: No such file or directory\n"


class BodiesOfLinesThatDoNotRun(unittest.TestCase):
    """Every << with a word after it takes its body, whether its line runs or
    not; a body line never runs as a command (each would make a file ran*).
    Each row: the line, the lines after it, the messages, the files left
    (None: absent) and korvat's status."""

    BODY = "echo BODY-RAN > ran\nE\necho $? > st\necho after > after\n"
    ROWS = [
        ("a quote left open: the delimiter is the rest of the line, the quote closed",
         "cat <<'E > out", "echo BODY-RAN > ran\nE\nE > out\necho $? > st\n", QUOTE,
         {"ran": None, "st": b"2\n", "out": None}, 0),
        ("a quote left open: that delimiter never comes", "cat <<'E > out", BODY, QUOTE,
         {"ran": None, "st": None, "after": None, "out": None}, 2),
        ("a lone pipe after it", "cat << E | | wc", BODY, PIPE,
         {"ran": None, "st": b"2\n", "after": b"after\n"}, 0),
        ("three > after it", "cat << E >>> f", BODY, b"korvat: too many > in a row\n",
         {"ran": None, "st": b"2\n", "f": None}, 0),
        ("two here-documents on a rejected line", "cat << A | cat << E | |",
         "echo BODY-RAN > ranA\nA\n" + BODY, PIPE, {"ranA": None, "ran": None, "st": b"2\n"}, 0),
        ("a failing redirection before it", "cat < missing << E", BODY, MISSING,
         {"ran": None, "st": b"1\n", "after": b"after\n"}, 0),
        ("a program not found", "kv_nosuch << E", BODY,
         b"korvat: kv_nosuch: command not found\n", {"ran": None, "st": b"127\n"}, 0),
        # not here-documents: the next line runs
        ("<<< takes no body", "cat <<< x", "echo $? > st\n", b"korvat: too many < in a row\n",
         {"st": b"2\n"}, 0),
        ("<< without a word takes no body", "cat << | |", "echo $? > st\n", PIPE,
         {"st": b"2\n"}, 0),
        ("a quoted << takes no body", "echo '<<' E |", "echo $? > st\n", PIPE,
         {"st": b"2\n"}, 0),
    ]

    def test_rows(self):
        for name, line, rest, err, files, status in self.ROWS:
            for how in ("pipe", "file"):
                with self.subTest(name, how=how), TempDir() as tmp:
                    res = run_script(line + "\n" + rest, tmp, how)
                    self.assertEqual(res.stderr, err)
                    self.assertEqual(res.returncode, status)
                    assert_files(self, tmp, files)

    def test_the_transcript_shows_the_prompts_of_the_body(self):
        with TempDir() as tmp:
            res = run_piped("cat << E | | wc\none\nE\necho after\n", cwd=tmp)
            prompt = prompt_of(tmp)
            self.assertEqual(res.stdout, prompt + b"cat << E | | wc\n> > " + prompt
                             + b"echo after\nafter\n" + prompt)


CTRL_C = "\x03"


class BodiesAtATerminal(unittest.TestCase):
    """Lines pasted after a line that does not run are its body, never
    commands; Ctrl-C while such a body is read gives it up."""

    # the first line, its message, the exit code it leaves
    ROWS = [
        ("cat < /missing << E", b"korvat: /missing: No such file or directory", b"1"),
        ("cat << E | | wc", b"korvat: Pipe must be followed", b"2"),
    ]

    def test_a_pasted_body_never_runs(self):
        for line, message, code in self.ROWS:
            paste = line + "\recho BODY-RAN\rE\r"
            for term, keys in (("dumb", paste), ("xterm", "\x1b[200~" + paste + "\x1b[201~\r")):
                with self.subTest(line, term=term), TempDir() as tmp, \
                        Session(cwd=tmp, env=base_env(TERM=term)) as sh:
                    sh.send(keys)
                    sh.expect_str(message)
                    sh.sendline("echo code $?")
                    sh.expect_str(b"code " + code + b"\r\n")
                    sh.expect_prompt()
                    self.assertNotIn(b"\nBODY-RAN\r", sh.child.shown())

    def test_ctrl_c_gives_up_the_body_of_a_line_that_failed(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("cat < /missing << E")
            sh.expect_str("No such file or directory")
            sh.expect_str("> ")
            sh.sendline("typed")
            sh.expect_str("> ")
            sh.send(CTRL_C)
            sh.expect_prompt()
            self.assertEqual(sh.run("echo $?"), b"1\n")
            self.assertEqual(sh.run("echo next"), b"next\n")


if __name__ == "__main__":
    unittest.main()
