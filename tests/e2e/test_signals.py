"""Keyboard signals in a real terminal: Ctrl-C at the prompt, during a
here-document and during a program; Ctrl-\\ absorbed."""
import os
import time
import unittest

from harness import TIMEOUT, Session, TempDir, base_env, korvat_fds

CTRL_C = "\x03"
CTRL_BACKSLASH = "\x1c"
UP = "\x1b[A"
QUIT_BYTES = b"\x00\x00 \x00\x00"


def wait_for_child(pid, name):
    """Waits until process `pid` has a child running the program `name`."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    try:
                        with open("/proc/%s/comm" % child) as c:
                            if c.read().strip() == name:
                                return
                    except FileNotFoundError:
                        pass
        time.sleep(0.02)
    raise AssertionError("no child %s of %d appeared" % (name, pid))


class CtrlCAtThePrompt(unittest.TestCase):
    def test_typed_text_is_dropped_and_the_prompt_redrawn(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.run("/bin/sh -c 'exit 3'")
            sh.send("echo typed")
            sh.expect_str("echo typed")
            sh.send(CTRL_C)
            sh.child.expect_exact(b"\r\n" + sh.prompt)
            # the dropped text is not in the history: Up gives the line before
            sh.send(UP)
            sh.expect_str("/bin/sh -c 'exit 3'")
            sh.send("\r")
            sh.expect_prompt()
            self.assertEqual(sh.run("echo $?"), b"3\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "typed")))

    def test_empty_prompt_keeps_the_exit_code(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.run("/bin/sh -c 'exit 4'")
            sh.send(CTRL_C)
            sh.child.expect_exact(b"\r\n" + sh.prompt)
            sh.send(CTRL_C)
            sh.child.expect_exact(b"\r\n" + sh.prompt)
            self.assertEqual(sh.run("echo $?"), b"4\n")


class CtrlBackslash(unittest.TestCase):
    def test_five_bytes_and_the_interpreter_goes_on(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.send("echo dropped")
            sh.expect_str("echo dropped")
            sh.send(CTRL_BACKSLASH)
            sh.expect_str(QUIT_BYTES)
            # the line being edited was emptied
            self.assertEqual(sh.run("echo alive"), b"alive\n")
            self.assertTrue(sh.child.isalive())
            self.assertEqual(sh.exit_status("exit 5"), 5)

    def test_it_does_not_cancel_a_here_document(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("cat << E > out")
            sh.expect_str("cat << E > out\r\n")
            sh.expect_str("> ")
            sh.sendline("one")
            sh.expect_str("> ")
            sh.send(CTRL_BACKSLASH)
            sh.expect_str(QUIT_BYTES)
            sh.sendline("two")
            sh.expect_str("> ")
            sh.sendline("E")
            sh.expect_prompt()
            with open(os.path.join(tmp, "out"), "rb") as f:
                self.assertEqual(f.read(), b"one\ntwo\n")


class CtrlCInAHereDocument(unittest.TestCase):
    def test_nothing_of_the_line_runs(self):
        for typed in ([], ["first line"]):
            with self.subTest(lines_before=len(typed)), TempDir() as tmp, \
                    Session(cwd=tmp) as sh:
                sh.run("/bin/sh -c 'exit 6'")
                fds = korvat_fds(sh.child.pid)
                line = "/bin/sh -c 'echo ran > ran' > made | cat << E > out"
                sh.sendline(line)
                sh.expect_str(line + "\r\n")
                for line in typed:
                    sh.expect_str("> ")
                    sh.sendline(line)
                sh.expect_str("> ")
                sh.send(CTRL_C)
                sh.expect_prompt()
                self.assertEqual(sh.run("echo $?"), b"6\n")
                self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))
                self.assertFalse(os.path.exists(os.path.join(tmp, "out")))
                # the redirection before it did take effect
                self.assertTrue(os.path.exists(os.path.join(tmp, "made")))
                self.assertEqual(korvat_fds(sh.child.pid), fds)
                # the next here-document starts afresh
                sh.sendline("cat << E")
                for line in ("again", "E"):
                    sh.expect_str("> ")
                    sh.sendline(line)
                sh.child.expect_exact(b"E\r\n")
                self.assertEqual(sh.expect_prompt(), b"again\r\n")


class CtrlCDuringAProgram(unittest.TestCase):
    def test_the_program_ends_and_the_code_is_130(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("sleep 10")
            sh.expect_str("sleep 10\r\n")
            wait_for_child(sh.child.pid, "sleep")
            sh.send(CTRL_C)
            # the handler redraws the prompt on a new line, then the read
            # loop shows its own once the wait is over
            sh.child.expect_exact(b"\r\n" + sh.prompt + sh.prompt)
            self.assertEqual(sh.run("echo $?"), b"130\n")
            self.assertEqual(sh.run("echo still here"), b"still here\n")

    def test_lines_pasted_after_the_program_are_dropped(self):
        with TempDir() as tmp, Session(cwd=tmp, env=base_env(TERM="xterm")) as sh:
            sh.send("\x1b[200~sleep 10\rtouch pasted\r\x1b[201~\r")
            wait_for_child(sh.child.pid, "sleep")
            sh.send(CTRL_C)
            sh.expect_prompt()
            sh.expect_prompt()
            # readline turns bracketed paste off and on around each line
            self.assertIn(b"\r130\n", sh.run("echo $?"))
            self.assertFalse(os.path.exists(os.path.join(tmp, "pasted")))


if __name__ == "__main__":
    unittest.main()
