"""The read loop: prompt, end of input, history, hostile lines, lost cwd."""
import os
import unittest

import pexpect

from harness import Session, TempDir, base_env, run_piped


class PromptAndEndOfInput(unittest.TestCase):
    def test_prompt_is_the_current_directory_and_dollar_blank(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("pwd")
            sh.child.expect_exact(b"pwd\r\n" + tmp.encode() + b"\r\n" + tmp.encode() + b"$ ")

    def test_ctrl_d_on_empty_line_ends_silently_with_the_exit_code(self):
        for line, status in (("true", 0), ("false", 1)):
            with self.subTest(line), TempDir() as tmp, Session(cwd=tmp) as sh:
                sh.run(line)
                sh.child.sendeof()
                sh.child.expect(pexpect.EOF)
                self.assertEqual(sh.child.before, b"")
                sh.child.close()
                self.assertEqual(sh.child.exitstatus, status)

    def test_end_of_piped_input_gives_the_last_exit_code(self):
        with TempDir() as tmp:
            self.assertEqual(run_piped("false\n", cwd=tmp).returncode, 1)
            self.assertEqual(run_piped("false\ntrue\n", cwd=tmp).returncode, 0)
            self.assertEqual(run_piped("", cwd=tmp).returncode, 0)


class History(unittest.TestCase):
    UP = "\x1b[A"

    def test_empty_line_is_not_added_to_the_history(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            self.assertEqual(sh.run("echo one"), b"one\n")
            sh.run("")
            sh.send(self.UP + "\r")
            sh.child.expect_exact(b"echo one\r\none\r\n")
            sh.expect_prompt()

    def test_up_arrow_recalls_lines_in_order(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.run("echo first")
            sh.run("echo second")
            sh.send(self.UP + self.UP + "\r")
            sh.child.expect_exact(b"first\r\n")
            sh.expect_prompt()


class Completion(unittest.TestCase):
    def test_tab_completes_file_names(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "kv_unique_name.txt"), "w") as f:
                f.write("completed\n")
            with Session(cwd=tmp) as sh:
                sh.send("cat kv_uni\t")
                sh.child.expect_exact(b"kv_unique_name.txt")
                sh.send("\r")
                sh.child.expect_exact(b"completed\r\n")
                sh.expect_prompt()


class HostileLines(unittest.TestCase):
    def test_tabs_and_high_bytes_go_through(self):
        # a tab that comes in a variable (a tab in the script itself: test_input)
        with TempDir() as tmp:
            script = b"echo $T \xc3\xa9\xff > out\n"
            env = base_env(T="a\tb")
            res = run_piped("", cwd=tmp, env=env, stdin_bytes=script)
            self.assertEqual(res.returncode, 0, res.stderr)
            with open(os.path.join(tmp, "out"), "rb") as f:
                self.assertEqual(f.read(), b"a\tb \xc3\xa9\xff\n")

    def test_a_megabyte_line(self):
        with TempDir() as tmp:
            word = "x" * (1 << 20)
            res = run_piped("echo %s > out\n" % word, cwd=tmp, timeout=120)
            self.assertEqual(res.returncode, 0, res.stderr[:200])
            self.assertEqual(os.path.getsize(os.path.join(tmp, "out")), len(word) + 1)


class LostDirectory(unittest.TestCase):
    def test_removed_current_directory_ends_the_interpreter(self):
        with TempDir() as tmp:
            gone = os.path.join(tmp, "gone")
            os.mkdir(gone)
            script = "cd gone\n/bin/sh -c 'rmdir %s; exit 3'\necho never > %s/never\n" % (gone, tmp)
            res = run_piped(script, cwd=tmp)
            self.assertEqual(res.returncode, 3)
            self.assertEqual(res.stderr, b"Error getcwd\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "never")))


if __name__ == "__main__":
    unittest.main()
