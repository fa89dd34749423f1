"""Command-line arguments: korvat reads its commands from standard input;
-i, -l and --login change nothing, anything else is refused with status 2
before a line is read or run."""
import os
import subprocess
import unittest

from harness import KORVAT, TempDir, base_env, default_signals, read

SCRIPT = b"echo ran > ran\nexit 4\n"


def start(args, cwd):
    return subprocess.run([KORVAT] + args, input=SCRIPT, cwd=cwd, env=base_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                          preexec_fn=default_signals)


class Arguments(unittest.TestCase):
    ACCEPTED = [[], ["-i"], ["-l"], ["--login"], ["-l", "-i"], ["--login", "-i", "-l"]]
    # the arguments, and the one that the message names
    REFUSED = [
        (["script.sh"], "script.sh"),
        (["-c", "echo hi"], "-c"),
        (["-x"], "-x"),
        (["--"], "--"),
        ([""], ""),
        (["-il"], "-il"),
        (["--login=yes"], "--login=yes"),
        (["-i", "script.sh"], "script.sh"),
        (["-l", "-c", "echo hi", "-i"], "-c"),
        (["%s%n"], "%s%n"),
    ]

    def test_accepted_arguments_change_nothing(self):
        for args in self.ACCEPTED:
            with self.subTest(args=args), TempDir() as tmp:
                done = start(args, tmp)
                self.assertEqual((done.returncode, done.stderr), (4, b""))
                self.assertEqual(read(os.path.join(tmp, "ran")), b"ran\n")

    def test_any_other_argument_is_refused_and_nothing_runs(self):
        for args, named in self.REFUSED:
            with self.subTest(args=args), TempDir() as tmp:
                done = start(args, tmp)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"", "a prompt was shown")
                self.assertEqual(done.stderr, ("korvat: %s: not an option; korvat reads its "
                                               "commands from standard input\n" % named).encode())
                self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))


if __name__ == "__main__":
    unittest.main()
