"""Names that hold control characters: a directory's name in the prompt and
a name quoted by a message never drive the terminal. korvat shows their
control characters visibly (^[ for ESC, ^G for BEL, ^M for CR, ^? for DEL,
M-^[ for the C1 control CSI, as a byte or as a UTF-8 character), while
data keeps its bytes: pwd, echo, env, and the transcript of piped input
written into a pipe."""
import os
import shutil
import subprocess
import unittest

from harness import KORVAT, TempDir, base_env, default_signals, run_piped

# A name with ESC, CR, BEL, DEL, a C1 byte and a UTF-8 C1 character, and
# how messages show it.
NAME = b"n\x1b[2J\r\x07\x7f\x9b\xc2\x9bx"
SHOWN = b"n^[[2J^M^G^?M-^[M-^[x"


class DataKeepsItsBytes(unittest.TestCase):
    def test_the_transcript_pwd_echo_and_env(self):
        """Piped input in such a folder: the transcript on a pipe, pwd, echo
        and env give the bytes as they are."""
        with TempDir() as tmp:
            folder = os.path.join(tmp.encode(), NAME)
            os.mkdir(folder)
            res = subprocess.run([KORVAT], input=b"pwd\necho $X\nenv\n", cwd=folder,
                                 env=base_env(X=os.fsdecode(NAME)), capture_output=True,
                                 timeout=60, preexec_fn=default_signals)
            prompt = folder + b"$ "
            self.assertEqual(res.stderr, b"")
            self.assertEqual(res.stdout.split(b"\n")[:5],
                             [prompt + b"pwd", folder, prompt + b"echo $X", NAME,
                              prompt + b"env"])
            self.assertIn(b"\nX=" + NAME + b"\n", res.stdout)
            self.assertTrue(res.stdout.endswith(b"\n" + prompt), res.stdout[-200:])


class Messages(unittest.TestCase):
    def test_each_message_that_quotes_a_name(self):
        """Every diagnostic that names a file, a command or an argument,
        with standard error on a pipe: the name in its visible form, the
        rest of the message and the status as for any name."""
        with TempDir() as tmp:
            there = tmp.encode()
            name = os.path.join(there, NAME)
            interpreter = os.path.join(there, b"interpreter")
            with open(interpreter, "wb") as f:
                f.write(b"#!/bin/sh\n")
            os.chmod(interpreter, 0o644)
            for prefix, content, mode in ((b"x", b"echo hi\n", 0o644),
                                          (b"i", b"#!" + interpreter + b"\n", 0o755),
                                          (b"e", b"\x7fELF not a program", 0o755)):
                with open(os.path.join(there, prefix + NAME), "wb") as f:
                    f.write(content)
                os.chmod(os.path.join(there, prefix + NAME), mode)
            os.mkdir(os.path.join(there, b"d" + NAME))
            # a path whose visible form is longer than the child's buffer
            deep = b"/".join([b"\x9b" * 200] * 6)
            os.makedirs(os.path.join(there, deep))
            shutil.copy(os.path.join(there, b"e" + NAME), os.path.join(there, deep, b"e"))
            deep_shown = b"/".join([b"M-^[" * 200] * 6)
            q = b"'" + NAME + b"'"
            rows = (
                ("not found", [b"-c", q],
                 b"korvat: " + SHOWN + b": command not found\n", b"", 127),
                ("no such path", [b"-c", b"./" + q],
                 b"korvat: ./" + SHOWN + b" bash: No such file or directery\n", b"", 127),
                ("no execute permission", [b"-c", b"./x" + q],
                 b"korvat: ./x" + SHOWN + b": permission denied\n", b"", 126),
                ("interpreter may not run", [b"-c", b"./i" + q],
                 b"korvat: permission denied: ./i" + SHOWN + b"\n", b"", 126),
                ("no program", [b"-c", b"./e" + q],
                 b"korvat: ./e" + SHOWN + b": Exec format error\n", b"", 126),
                ("no program, a long path", [b"-c", b"./" + deep + b"/e"],
                 b"korvat: ./" + deep_shown + b"/e: Exec format error\n", b"", 126),
                ("no program in a pipeline", [b"-c", b"./e" + q + b" | cat"],
                 b"korvat: ./e" + SHOWN + b": Exec format error\n", b"", 0),
                ("missing input", [b"-c", b"cat < " + q],
                 b"korvat: " + SHOWN + b": No such file or directory\n", b"", 1),
                ("input is a directory", [b"-c", b"cat < d" + q],
                 b"korvat: d" + SHOWN + b": Permission denied\n", b"", 1),
                ("output into a directory", [b"-c", b"echo x >> d" + q],
                 b"korvat: d" + SHOWN + b": Permission denied\n", b"", 1),
                ("output into a missing folder", [b"-c", b"echo x > " + q + b"/f"],
                 b"korvat: " + SHOWN + b"/f: Permission denied\n", b"", 1),
                ("export", [b"-c", b"export " + q + b"=v"],
                 b"bash: export: `" + SHOWN + b"=v': not a valid identifier\n", b"", 1),
                ("unset", [b"-c", b"unset " + q],
                 b"", b"bash: unset: `" + SHOWN + b"': not a valid identifier", 1),
                ("exit", [b"-c", b"exit " + q],
                 b"korvat: exit " + SHOWN + b": numeric argument required", b"", 1),
                ("exit out of range", [b"-c", b"exit '\x0b99999999999'"],
                 b"korvat: exit ^K99999999999: numeric argument required", b"", 2),
                ("no such script", [NAME], b"korvat: " + SHOWN + b": No such file or directory\n",
                 b"", 127),
                ("script is a directory", [b"d" + NAME],
                 b"korvat: d" + SHOWN + b": Is a directory\n", b"", 126),
            )
            for what, args, err, out, status in rows:
                with self.subTest(what):
                    res = subprocess.run([KORVAT.encode()] + args, cwd=tmp, env=base_env(),
                                         stdin=subprocess.DEVNULL, capture_output=True,
                                         timeout=60, preexec_fn=default_signals)
                    self.assertEqual((res.stderr, res.stdout, res.returncode), (err, out, status))

    def test_names_without_control_characters_are_unchanged(self):
        """A name with characters, a caret and bytes that begin no
        character prints as it is."""
        name = b"caf\xc3\xa9-\xe6\x97\xa5-^[-\xff\xa0"
        res = run_piped("", stdin_bytes=b"'" + name + b"'\nexport '" + name + b"'\n")
        self.assertEqual(res.stderr, b"korvat: " + name + b": command not found\n"
                         b"bash: export: `" + name + b"': not a valid identifier\n")


if __name__ == "__main__":
    unittest.main()
