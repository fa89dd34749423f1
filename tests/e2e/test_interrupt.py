"""Ctrl-C at the prompt ends whatever readline was doing for the line, as a
new line would start: a search, the completion question and its pager, vi
command mode, a key sequence or a numeric argument half typed, a walk
through the history, a yank, a paste that never ended, the undo list. The
line typed next runs as it was typed, and korvat's signal mask is what it
was."""
import os
import platform
import time
import unittest

import pexpect

from harness import TIMEOUT, Session, TempDir, base_env, read
from test_complete import LEAK_MARKS
from test_signals import CTRL_C, UP

# The system calls a process waits in for a key: pselect6, and read.
WAIT_CALLS = {"x86_64": (270, 0), "aarch64": (72, 63)}

VI_INPUTRC = ("set editing-mode vi\n"
              "set show-mode-in-prompt on\n"
              "set vi-cmd-mode-string CMD>\n"
              "set vi-ins-mode-string INS>\n")


def bytes_read(pid):
    """How many bytes process `pid` has read so far."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/%d/io" % pid)


def waits_for_a_key(pid):
    """Whether process `pid` is asleep in a wait for input."""
    with open("/proc/%d/syscall" % pid) as f:
        fields = f.read().split()
    return bool(fields) and fields[0].isdigit() and \
        int(fields[0]) in WAIT_CALLS.get(platform.machine(), ())


def send_keys(sh, keys):
    """Sends `keys` and waits until the shell has read every byte of them
    and waits for the next key: what they do has been done."""
    pid = sh.child.pid
    want = bytes_read(pid) + len(keys.encode())
    sh.send(keys)
    deadline = time.monotonic() + TIMEOUT
    while not (bytes_read(pid) >= want and waits_for_a_key(pid)):
        if time.monotonic() > deadline:
            raise AssertionError("the shell did not take the keys %r" % keys)
        time.sleep(0.01)


def signals_blocked(pid):
    """The SigBlk line of process `pid`, read while it waits for a key (the
    signals a shell lets in for that wait are blocked on the way to it)."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        if waits_for_a_key(pid):
            with open("/proc/%d/status" % pid) as f:
                line = next(line for line in f if line.startswith("SigBlk:"))
            if waits_for_a_key(pid):
                return line
        if time.monotonic() > deadline:
            raise AssertionError("process %d does not wait for a key" % pid)
        time.sleep(0.01)


def take_step(sh, step):
    """One step of a row: ("send", keys) sends them; ("keys", keys) sends
    them and waits until they are taken; ("see", text) waits for the text
    to show; ("screen", text) waits until the last line drawn (less blanks
    at its end) is the prompt and the text, ("drawn", text) until it is the
    text alone; ("run", line) runs a line."""
    what, arg = step
    if what == "send":
        sh.send(arg)
    elif what == "keys":
        send_keys(sh, arg)
    elif what == "see":
        sh.expect_str(arg)
    elif what in ("screen", "drawn"):
        want = ((sh.prompt.decode() if what == "screen" else "") + arg).encode()
        sh.expect_screen(lambda drawn: drawn.rstrip(b" ") == want, repr(want))
    elif what == "run":
        sh.run(arg)
    else:
        raise ValueError(what)


def expect_empty_line(sh):
    """Waits until Ctrl-C has shown (the terminal's ^C) and the last line
    drawn after it is the prompt (after a mode string, in vi mode) of an
    empty line."""
    prompt = sh.prompt.rstrip(b" ")
    sh.expect_str("^C")
    sh.expect_screen(lambda drawn: drawn.rstrip(b" ").endswith(prompt), "an empty line")


def lay_out(tmp, files, inputrc):
    """The row's files f_1 .. f_`files` in `tmp`, and its inputrc (returned
    as the environment's extra variables)."""
    for n in range(1, files + 1):
        open(os.path.join(tmp, "f_%d" % n), "w").close()
    if not inputrc:
        return {}
    path = os.path.join(tmp, "inputrc")
    with open(path, "w") as f:
        f.write(inputrc)
    return {"INPUTRC": path}


# name, files in the folder, the terminal's rows and columns, TERM, inputrc,
# the steps that reach the state, the steps after Ctrl-C, and what must never
# be: a file made (a name), or a text shown after Ctrl-C (bytes)
ROWS = [
    ("a reverse search", 0, (40, 1000), "dumb", None,
     [("run", "touch made_by_search"), ("run", "rm made_by_search"),
      ("keys", "\x12touch m"), ("drawn", "(reverse-i-search)`touch m': touch made_by_search")],
     [], ["made_by_search"]),
    ("the completion question", 150, (24, 80), "dumb", None,
     [("send", "ls f\t\t\t"), ("see", "Display all 150 possibilities? (y or n)")],
     [], [b"f_99"]),
    ("the completion pager", 400, (10, 80), "dumb", None,
     [("send", "ls f\t\t\t"), ("see", "Display all 400 possibilities? (y or n)"),
      ("send", "y"), ("see", "--More--")],
     [], [b"f_99"]),
    ("vi command mode", 0, (40, 1000), "dumb", VI_INPUTRC,
     [("keys", "echo one"), ("send", "\x1b"), ("see", "CMD>")],
     [], []),
    ("a C-x prefix", 0, (40, 1000), "dumb", None,
     [("keys", "echo one\x18")], [], []),
    ("an Esc prefix", 0, (40, 1000), "dumb", None,
     [("keys", "echo one\x1b")], [], []),
    ("a numeric argument", 0, (40, 1000), "dumb", None,
     [("send", "\x1b5"), ("drawn", "(arg: 5)")], [], []),
    ("a walk through the history", 0, (40, 1000), "dumb", None,
     [("run", "echo one"), ("run", "echo two"), ("send", UP + UP), ("screen", "echo one")],
     [], []),
    ("a yank and a yank-pop", 0, (40, 1000), "dumb", None,
     [("keys", "aaa\x15bbb\x01\x0b"), ("send", "\x19"), ("screen", "bbb"),
      ("send", "\x1by"), ("screen", "aaa")],
     [], []),
    ("a paste that never ended", 0, (40, 1000), "xterm", None,
     [("keys", "\x1b[200~touch pasted")], [], ["pasted"]),
    ("the undo list", 0, (40, 1000), "dumb", None,
     [("keys", "touch undone")], [("keys", "\x1f\x1f")], ["undone"]),
]


def run_row(test, row, start, after_interrupt=None):
    """Runs one row in a folder of its own, with `start(cwd, env,
    dimensions)` giving the session: the state, Ctrl-C, then `echo ok >
    typed_after` and Enter. The file says whether that line ran as typed.
    `after_interrupt(sh)` may look at the shell once the prompt is back."""
    name, files, dimensions, term, inputrc, reach, after, never = row
    with TempDir() as tmp:
        extra = lay_out(tmp, files, inputrc)
        with start(tmp, base_env(TERM=term, **extra), dimensions) as sh:
            for step in reach:
                take_step(sh, step)
            before = len(sh.child.shown())
            sh.send(CTRL_C)
            expect_empty_line(sh)
            for step in after:
                take_step(sh, step)
            sh.sendline("echo ok > typed_after")
            sh.expect_prompt()
            test.assertEqual(read(os.path.join(tmp, "typed_after")), b"ok\n")
            for made in never:
                if isinstance(made, bytes):
                    test.assertNotIn(made, sh.child.shown()[before:])
                else:
                    test.assertFalse(os.path.exists(os.path.join(tmp, made)), made)
            if after_interrupt:
                after_interrupt(sh)
            # korvat ends cleanly: under the sanitizers, with no report of
            # memory misused or left behind by what Ctrl-C ended
            sh.sendline("exit 0")
            sh.child.expect(pexpect.EOF)
            sh.child.close()
            for mark in LEAK_MARKS:
                test.assertNotIn(mark, sh.child.shown())
            test.assertEqual(sh.child.exitstatus, 0)


class CtrlCEndsWhatReadlineDoes(unittest.TestCase):
    def test_each_state(self):
        for row in ROWS:
            with self.subTest(row[0]):
                blocked = []

                def start(cwd, env, dimensions):
                    sh = Session(cwd=cwd, env=env, dimensions=dimensions)
                    blocked.append(signals_blocked(sh.child.pid))
                    return sh

                run_row(self, row, start,
                        lambda sh: self.assertEqual(signals_blocked(sh.child.pid), blocked[0]))

    def test_keys_typed_right_after_it_go_to_the_new_line(self):
        """The line is typed on at once, before the new prompt shows: its
        keys reach korvat together with the signal, and still none of them
        is taken by the state that Ctrl-C ended."""
        for name in ("a reverse search", "a C-x prefix", "an Esc prefix"):
            row = next(row for row in ROWS if row[0] == name)
            with self.subTest(name), TempDir() as tmp, Session(cwd=tmp) as sh:
                for step in row[5]:
                    take_step(sh, step)
                sh.send(CTRL_C + "echo ok > typed_after\r")
                sh.expect_str("^C")
                sh.expect_prompt()
                sh.run("echo done")
                self.assertEqual(read(os.path.join(tmp, "typed_after")), b"ok\n")

    def test_the_history_is_looked_at_from_its_newest_line(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            for n in ("one", "two", "three"):
                sh.run("echo " + n)
            sh.send(UP + UP)
            take_step(sh, ("screen", "echo two"))
            sh.send(CTRL_C)
            expect_empty_line(sh)
            sh.send(UP)
            take_step(sh, ("screen", "echo three"))
            sh.send("\r")
            self.assertEqual(sh.expect_prompt(), b"\r\nthree\r\n")


if __name__ == "__main__":
    unittest.main()
