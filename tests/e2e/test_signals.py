"""Keyboard signals in a real terminal: Ctrl-C at the prompt, during a
here-document and during a program; Ctrl-\\ absorbed. The signals that
end korvat at its prompt leave the terminal sane, and a resize there is
drawn at once."""
import itertools
import os
import re
import shlex
import signal
import subprocess
import time
import unittest

import pexpect

from harness import (KORVAT, TIMEOUT, Session, TempDir, Terminal, base_env, child_named,
                     children, default_signals, korvat_fds, prompt_of, until)

CTRL_C = "\x03"
CTRL_BACKSLASH = "\x1c"
UP = "\x1b[A"
QUIT_BYTES = b"\x00\x00 \x00\x00"


def wait_for_child(pid, name):
    """Waits until process `pid` has a child running the program `name`."""
    until("a child %s of %d" % (name, pid), lambda: child_named(pid, name))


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


class SignalKeyRightAfterAKey(unittest.TestCase):
    """A signal key that comes while korvat is still busy with the key typed
    just before it, or that empties the input a wait has just seen, has its
    effect at once and not only at the next key."""

    def test_each_key_has_its_effect(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            effects = ((CTRL_BACKSLASH, QUIT_BYTES), (CTRL_C, b"\r\n" + sh.prompt))
            for key, effect in effects:
                with self.subTest(key=key):
                    for _ in range(300):
                        sh.send("x")
                        sh.send(key)
                        sh.expect_str(effect)
            self.assertEqual(sh.run("echo alive"), b"alive\n")


class CtrlCInAHereDocument(unittest.TestCase):
    # the line, the files that no part of it may make, and those that a
    # redirection before the here-document made
    LINES = [
        ("/bin/sh -c 'echo ran > ran' > made | cat << E > out", ["ran", "out"], ["made"]),
        # the body after the one given up is given up too: the prompt comes
        # back, not its "> "
        ("cat << A > a | cat << B > b", ["a", "b"], []),
    ]

    def test_nothing_of_the_line_runs(self):
        for (line, never, made), typed in itertools.product(self.LINES, ([], ["first line"])):
            with self.subTest(line=line, lines_before=len(typed)), TempDir() as tmp, \
                    Session(cwd=tmp) as sh:
                sh.run("/bin/sh -c 'exit 6'")
                fds = korvat_fds(sh.child.pid)
                sh.sendline(line)
                sh.expect_str(line + "\r\n")
                for body_line in typed:
                    sh.expect_str("> ")
                    sh.sendline(body_line)
                sh.expect_str("> ")
                sh.send(CTRL_C)
                sh.expect_prompt()
                self.assertEqual(sh.run("echo $?"), b"6\n")
                for name in never:
                    self.assertFalse(os.path.exists(os.path.join(tmp, name)), name)
                for name in made:
                    self.assertTrue(os.path.exists(os.path.join(tmp, name)), name)
                self.assertEqual(korvat_fds(sh.child.pid), fds)
                # the next here-document starts afresh
                sh.sendline("cat << E")
                for body_line in ("again", "E"):
                    sh.expect_str("> ")
                    sh.sendline(body_line)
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
            # the handler's prompt, then the read loop's, with readline's
            # bracketed paste turned on again in between (readline's redraw
            # of the paste showed the prompt once before: counting prompts
            # alone could send the next line before readline reads it)
            sh.child.expect(re.escape(b"\r\n" + sh.prompt) + rb"(?:\x1b\[\?2004h)?"
                            + re.escape(sh.prompt))
            # readline turns bracketed paste off and on around each line
            self.assertIn(b"\r130\n", sh.run("echo $?"))
            self.assertFalse(os.path.exists(os.path.join(tmp, "pasted")))


class SignalsWhileProgramsStart(unittest.TestCase):
    def test_korvat_outlives_them_and_never_hangs(self):
        """SIGINT and SIGTSTP sent again and again to korvat's process group
        while it starts one program after another, so that some reach a
        child before its exec: such a child ends by SIGINT or is continued
        after a stop like any program, and korvat itself neither ends, nor
        stops, nor waits for ever."""
        with TempDir() as tmp:
            script = os.path.join(tmp, "script")
            with open(script, "w") as f:
                f.write("/bin/true\n" * 1500)
            with open(script, "rb") as stdin:
                proc = subprocess.Popen([KORVAT], stdin=stdin, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, cwd=tmp, env=base_env(),
                                        process_group=0, preexec_fn=default_signals)
            try:
                # korvat's handlers are in place once it has started a program
                wait_for_child(proc.pid, "true")
                sent = 0
                while proc.poll() is None and sent < 2000:
                    os.killpg(proc.pid, signal.SIGINT if sent % 2 else signal.SIGTSTP)
                    sent += 1
                    time.sleep(0.0005)
                _, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
            self.assertGreater(sent, 0)
            # the code of the last line: its program ran, or ended by SIGINT
            self.assertIn(proc.returncode, (0, 130))
            self.assertEqual(err, b"")


class AtThePrompt(unittest.TestCase):
    def test_an_ending_signal_leaves_the_terminal_sane(self):
        """SIGTERM or SIGHUP while korvat waits for a key, with readline's
        modes on the terminal (no echo, no line editing of its own): korvat
        ends by the signal, and the shell that started it finds the
        terminal's modes as they were."""
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), TempDir() as tmp:
                script = "%s; echo ended $?; stty -a" % shlex.quote(KORVAT)
                sh = Terminal("/bin/sh", ["-c", script], cwd=tmp, env=base_env(),
                              timeout=TIMEOUT, dimensions=(40, 1000))
                try:
                    sh.expect_exact(prompt_of(tmp))
                    os.kill(until("korvat", lambda: children(sh.pid))[0], sig)
                    sh.expect_exact("ended %d" % (128 + sig))
                    sh.expect(pexpect.EOF)
                finally:
                    sh.close(force=True)
                modes = sh.shown().split(b"ended")[-1].split()
                for mode in (b"icanon", b"echo", b"isig"):
                    self.assertIn(mode, modes)

    def test_a_resize_is_drawn_at_once(self):
        """The window gets narrower while korvat waits for a key: the line
        typed next scrolls within the new width (a dumb terminal's line is
        scrolled, marked with "<")."""
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.child.setwinsize(40, 60)
            sh.send("x" * 100 + "y")
            drawn = sh.expect_screen(lambda line: line.rstrip().endswith(b"y"), "ending in y")
            self.assertLess(len(drawn.rstrip()), 60, drawn)


if __name__ == "__main__":
    unittest.main()
