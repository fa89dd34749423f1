"""Line preparation seen from the prompt: rejected lines, spacing, expansion."""
import os
import unittest

from harness import Session, TempDir, base_env, run_piped

PIPE_MSG = b"korvat: Pipe must be followed and preced by a command or redirection\n"


class RejectedLines(unittest.TestCase):
    def test_messages_and_exit_code_2(self):
        cases = [
            ('echo "abc', b"korvat: Quote is not closed\n"),
            ("echo 'it\"s", b"korvat: Quote is not closed\n"),
            ("", b""),
            ("   ", b""),
            ("| ls", PIPE_MSG),
            ("ls |", PIPE_MSG),
            ("ls || wc", PIPE_MSG),
            ("ls | | wc", PIPE_MSG),
            ("ls >>> f", b"korvat: too many > in a row\n"),
            ("cat<<<x", b"korvat: too many < in a row\n"),
        ]
        with TempDir() as tmp:
            for line, message in cases:
                with self.subTest(line):
                    res = run_piped("true\n%s\necho $? > code\n" % line, cwd=tmp)
                    self.assertEqual(res.stderr, message, line)
                    with open(os.path.join(tmp, "code"), "rb") as f:
                        self.assertEqual(f.read(), b"2\n", line)
                    self.assertEqual(sorted(os.listdir(tmp)), ["code"], line)


class PreparedLines(unittest.TestCase):
    def test_operators_need_no_blanks_and_quotes_are_kept(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "in"), "w") as f:
                f.write("1\n2\n3\n")
            with Session(cwd=tmp, env=base_env(A="hello", B="x y", C="$A", Q="'")) as sh:
                cases = [
                    ("cat<in|wc -l", b"3\n"),
                    ('echo "a>b" \'|\' ">"', b"a>b | >\n"),
                    ('echo "$A" \'$A\' $A$A "$A"x', b"hello $A hellohello hellox\n"),
                    ('echo "a   b"  c', b"a   b c\n"),
                    ("echo $B | wc -w", b"2\n"),
                    ('echo "$B"', b"x y\n"),
                    ("echo $C", b"$A\n"),
                    ("echo $ $NOPE x $\"A\"", b"$ x $A\n"),
                    # the inserted quote opens a quote that protects $A
                    ("echo $Q $A", b"' $A\n"),
                ]
                for line, expected in cases:
                    with self.subTest(line):
                        self.assertEqual(sh.run(line), expected, line)
                sh.run("echo hi>out")
                self.assertEqual(sh.run("cat out"), b"hi\n")
                sh.run("echo a>>out<in")
                sh.run("echo b>>out")
                self.assertEqual(sh.run("cat out"), b"hi\na\nb\n")
                sh.run("false")
                # both references give the code of the line before
                self.assertEqual(sh.run("echo $? $?x"), b"1 1x\n")
                self.assertEqual(sh.run("echo $?"), b"0\n")

    def test_a_line_that_expands_to_nothing_runs_nothing(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.run("false")
            self.assertEqual(sh.run("$NOPE"), b"")
            self.assertEqual(sh.run("echo $?"), b"1\n")


if __name__ == "__main__":
    unittest.main()
