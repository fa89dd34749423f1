"""The terminal from one prompt to the next: whatever a program leaves
behind (the terminal's foreground taken, its input non-blocking, raw modes,
a window resized while it ran), korvat reads the next line and the next
program gets a terminal it can use. The misbehaving programs are small
Python programs that korvat starts."""
import os
import signal
import sys
import unittest

import pexpect

from harness import (KORVAT, TIMEOUT, Session, TempDir, Terminal, base_env, children,
                     prompt_of, read, run_piped, state, under_job_control, until, word)
from test_signals import CTRL_C, wait_for_child

CTRL_D = "\x04"
CTRL_A = "\x01"

PROGRAMS = {
    # takes the terminal's foreground for a process group of its own, and
    # is killed
    "take_and_die.py": (
        "import os, signal\n"
        "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
        "os.setpgid(0, 0)\n"
        "os.tcsetpgrp(0, os.getpgrp())\n"
        "os.kill(os.getpid(), signal.SIGKILL)\n"),
    # ends at once, leaving a process behind that takes the terminal's
    # foreground once the file go appears, and is killed
    "take_later.py": (
        "import os, signal, time\n"
        "if os.fork() == 0:\n"
        "    signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
        "    os.setpgid(0, 0)\n"
        "    with open('later.pid', 'w') as f:\n"
        "        f.write(str(os.getpid()))\n"
        "    while not os.path.exists('go'):\n"
        "        time.sleep(0.01)\n"
        "    os.tcsetpgrp(0, os.getpgrp())\n"
        "    os.kill(os.getpid(), signal.SIGKILL)\n"),
    "non_blocking.py": "import os\nos.set_blocking(0, False)\n",
    "raw_and_die.py": (
        "import os, signal, tty\n"
        "tty.setraw(0)\n"
        "os.kill(os.getpid(), signal.SIGKILL)\n"),
    # reads the terminal from a process group of its own
    "own_group_read.py": (
        "import os, signal\n"
        "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
        "os.setpgid(0, 0)\n"
        "print('read', os.read(0, 100))\n"),
    # the same, once the file go appears
    "own_group_read_later.py": (
        "import os, time\n"
        "os.setpgid(0, 0)\n"
        "while not os.path.exists('go'):\n"
        "    time.sleep(0.01)\n"
        "print('read', os.read(0, 100))\n"),
    # stops itself with the signal its argument names, from a process group
    # of its own (a group that shares korvat's would be orphaned when korvat
    # leads its session, and not stopped at all); then ends with 3 after a
    # TTOU, else writes "resumed"
    "stop_in_own_group.py": (
        "import os, signal, sys\n"
        "os.setpgid(0, 0)\n"
        "os.kill(0, getattr(signal, 'SIG' + sys.argv[1]))\n"
        "sys.exit(3) if sys.argv[1] == 'TTOU' else print('resumed')\n"),
}

def lay_out_programs(tmp):
    for name, text in PROGRAMS.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)


def foreground(sh):
    """The process group that holds korvat's terminal."""
    return os.tcgetpgrp(sh.child.child_fd)


def gone(pid):
    """Whether process `pid` has ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class TheForeground(unittest.TestCase):
    def test_taken_by_a_program_that_was_killed(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            lay_out_programs(tmp)
            sh.run("python3 take_and_die.py")
            # korvat holds the terminal again by the time its prompt shows,
            # before any key: a key read would take it back too, but a
            # Ctrl-C typed first would be lost
            self.assertEqual(foreground(sh), sh.child.pid)
            sh.send(CTRL_C)
            sh.expect_prompt()
            self.assertEqual(sh.run("echo $?"), b"137\n")
            self.assertEqual(foreground(sh), sh.child.pid)
            self.assertEqual(sh.run("echo alive"), b"alive\n")

    def test_taken_while_korvat_waits_for_a_key(self):
        """The terminal is taken after the wait: the key that korvat then
        cannot read makes it take the terminal back, and the key counts."""
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            lay_out_programs(tmp)
            sh.run("python3 take_later.py")
            pid_file = os.path.join(tmp, "later.pid")
            until("the process left behind",
                  lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0)
            with open(pid_file) as f:
                later = int(f.read())
            open(os.path.join(tmp, "go"), "w").close()
            until("its end", lambda: gone(later))
            self.assertEqual(foreground(sh), later)
            self.assertEqual(sh.run("echo back"), b"back\n")
            self.assertEqual(foreground(sh), sh.child.pid)
            self.assertEqual(sh.exit_status("exit 4"), 4)


class OwnProcessGroup(unittest.TestCase):
    """A program that puts itself into a process group of its own and reads
    the terminal is given the terminal: it reads what is typed, Ctrl-C
    reaches it, and korvat has the terminal again afterwards, whether it
    leads its session or shares the group of a starter that does no job
    control (a plain sh -c), whose group then holds the terminal."""

    # what is typed once the program holds the terminal, what the program
    # prints, the exit code
    CASES = [
        ("hello\r", b"read b'hello\\n'\n", b"0\n"),
        (CTRL_C, b"", b"130\n"),
    ]
    # what starts korvat, and what it shows once korvat has ended
    STARTERS = [
        (None, None),
        (["/bin/sh", "-c", word(KORVAT) + "; echo END"], "END"),
    ]

    def test_it_gets_the_terminal_while_it_runs(self):
        for starter, after in self.STARTERS:
            for keys, printed, code in self.CASES:
                with self.subTest(starter=starter, keys=keys), TempDir() as tmp, \
                        Session(cwd=tmp, starter=starter) as sh:
                    lay_out_programs(tmp)
                    # the group that holds the terminal: korvat's, or its
                    # starter's, which korvat shares
                    own = foreground(sh)
                    sh.sendline("python3 own_group_read.py")
                    sh.expect_str("own_group_read.py\r\n")
                    until("the program's group to hold the terminal",
                          lambda: foreground(sh) != own)
                    sh.send(keys)
                    out = sh.expect_prompt().replace(b"\r\n", b"\n")
                    self.assertTrue(out.endswith(printed), out)
                    self.assertEqual(sh.run("echo $?"), code)
                    self.assertEqual(foreground(sh), own)
                    self.assertEqual(sh.run("echo alive"), b"alive\n")
                    if after:
                        sh.sendline("exit")
                        sh.expect_str(after)

    def test_also_when_the_commands_come_from_a_file(self):
        """korvat reads a script while its output goes to the terminal."""
        with TempDir() as tmp:
            lay_out_programs(tmp)
            with open(os.path.join(tmp, "script"), "w") as f:
                f.write("python3 own_group_read.py < /dev/tty > out\necho $? > code\n")
            # korvat with the script as its standard input, in a terminal
            start = ("import os, sys\n"
                     "fd = os.open('script', os.O_RDONLY)\n"
                     "os.dup2(fd, 0)\n"
                     "os.execv(sys.argv[1], [sys.argv[1]])\n")
            child = pexpect.spawn(sys.executable, ["-c", start, KORVAT], cwd=tmp,
                                  env=base_env(), timeout=TIMEOUT)
            try:
                until("the program's group to hold the terminal",
                      lambda: os.tcgetpgrp(child.child_fd) != child.pid)
                child.send("hello\r")
                child.expect(pexpect.EOF)
                child.close()
                self.assertEqual(child.exitstatus, 0)
            finally:
                child.close(force=True)
            self.assertEqual(read(os.path.join(tmp, "out")), b"read b'hello\\n'\n")
            self.assertEqual(read(os.path.join(tmp, "code")), b"0\n")


    def test_it_waits_stopped_while_the_starting_shell_holds_the_terminal(self):
        """The terminal is not taken from the job-control shell that started
        korvat and took the terminal back: korvat stops itself, as a
        background job that reads the terminal is stopped, and once the
        shell has brought it back, the program gets the terminal."""
        with TempDir() as tmp:
            lay_out_programs(tmp)
            starter, korvat = under_job_control([], "continue", cwd=tmp)
            try:
                prompt = prompt_of(tmp)
                starter.expect_exact(prompt)
                starter.send("python3 own_group_read_later.py\r")
                starter.expect_exact(b"own_group_read_later.py\r\n")
                until("the program", lambda: children(korvat))
                program = children(korvat)[0]
                os.kill(starter.pid, signal.SIGUSR1)
                until("the starter to hold the terminal",
                      lambda: os.tcgetpgrp(starter.child_fd) == starter.pid)
                open(os.path.join(tmp, "go"), "w").close()
                starter.expect(rb"korvat stopped by (\d+), foreground (\d+)")
                self.assertEqual(int(starter.match.group(1)), signal.SIGTTIN)
                self.assertEqual(int(starter.match.group(2)), starter.pid)
                starter.expect_exact(b"korvat continued")
                until("the program to be given the terminal",
                      lambda: os.tcgetpgrp(starter.child_fd) == program)
                starter.send("hello\r")
                starter.expect_exact(b"read b'hello\\n'\r\n" + prompt)
                starter.send("echo $?\r")
                starter.expect_exact(b"echo $?\r\n0\r\n" + prompt)
                self.assertEqual(os.tcgetpgrp(starter.child_fd), korvat)
            finally:
                starter.close(force=True)


# korvat in a background process group of its own that is orphaned: the
# process that made the group ends before korvat starts, so that no process
# of the session outside the group could ever continue it, and the system
# does not stop it for the terminal. The parent, which holds the terminal,
# tells korvat's pid and then waits.
ORPHANED = r"""
import os, signal, sys
told, tell = os.pipe()
go, release = os.pipe()
maker = os.fork()
if maker == 0:
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.read(go, 1)
        os.execv(sys.argv[1], sys.argv[1:])
    os.write(tell, b"%d" % pid)
    os._exit(0)
pid = int(os.read(told, 20))
os.waitpid(maker, 0)
print("korvat pid %d" % pid, flush=True)
os.write(release, b"x")
while True:
    signal.pause()
"""


class WithoutATerminal(unittest.TestCase):
    def test_a_stop_for_the_terminal_is_continued_like_any_other(self):
        """Without a terminal of its own (a new session), nobody could hand
        one over: a program stopped by SIGTTIN or SIGTTOU from elsewhere
        is continued at once, like one stopped by any other signal."""
        with TempDir() as tmp:
            lay_out_programs(tmp)
            res = run_piped("python3 stop_in_own_group.py TTIN > f\necho $? > code\n"
                            "python3 stop_in_own_group.py TTOU\necho $? >> code\n",
                            cwd=tmp, timeout=TIMEOUT, preexec_fn=os.setsid)
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "f")), b"resumed\n")
            self.assertEqual(read(os.path.join(tmp, "code")), b"0\n3\n")


class InTheBackground(unittest.TestCase):
    """Started or moved into the background at a terminal, korvat stops, as
    a job-control shell does, until it is brought to the foreground: it
    never draws on a terminal it does not hold, never takes it from the
    group that holds it, and never ends because of it."""

    def test_started_there_it_stops_until_brought_to_the_foreground(self):
        """korvat in a background group of its own, or sharing one with a
        starter that does no job control (sh -c): stopped before it writes a
        byte, stopped again when continued in the background (bg), and
        prompting once continued in the foreground (fg)."""
        starters = [
            ("korvat", None, None),
            ("sh -c", ["/bin/sh", "-c", word(KORVAT) + "; echo END"], "END"),
        ]
        for name, command, after in starters:
            with self.subTest(name), TempDir() as tmp:
                parent, pid = under_job_control([], "wait", cwd=tmp, background=True,
                                                command=command)
                try:
                    until("korvat", lambda: children(pid) if command else True)
                    korvat = children(pid)[0] if command else pid
                    for continued in (False, True):
                        parent.expect(rb"korvat stopped by (\d+), foreground (\d+)")
                        self.assertEqual(parent.before, b"\r\n")
                        self.assertEqual(int(parent.match.group(1)), signal.SIGTTIN)
                        self.assertEqual(int(parent.match.group(2)), parent.pid)
                        until("korvat to stop", lambda: state(korvat) == "T")
                        if not continued:
                            os.killpg(pid, signal.SIGCONT)
                    os.kill(parent.pid, signal.SIGUSR2)
                    prompt = prompt_of(tmp)
                    parent.expect_exact(prompt)
                    parent.send("echo hi\r")
                    parent.expect_exact(b"echo hi\r\nhi\r\n" + prompt)
                    self.assertEqual(os.tcgetpgrp(parent.child_fd), pid)
                    parent.send("exit 3\r")
                    if after:
                        parent.expect_exact(after)
                    parent.expect(rb"korvat ended (\d+)")
                    self.assertEqual(int(parent.match.group(1)), 0 if after else 3)
                finally:
                    parent.close(force=True)

    def test_where_nothing_could_bring_it_back_it_neither_waits_nor_takes(self):
        """In an orphaned background group the system does not stop korvat:
        it does not wait (nor spin) and prompts; the terminal stays with the
        group that holds it, and korvat, which cannot read it, ends at the
        first key instead of taking it."""
        with TempDir() as tmp:
            parent = Terminal(sys.executable, ["-c", ORPHANED, KORVAT], cwd=tmp, env=base_env(),
                              timeout=TIMEOUT, dimensions=(40, 1000))
            try:
                parent.expect(rb"korvat pid (\d+)")
                korvat = int(parent.match.group(1))
                parent.expect_exact(prompt_of(tmp))
                self.assertEqual(os.tcgetpgrp(parent.child_fd), parent.pid)
                parent.send("echo hi\r")
                until("korvat to end", lambda: gone(korvat))
                self.assertEqual(os.tcgetpgrp(parent.child_fd), parent.pid)
                self.assertNotIn(b"hi", parent.shown().split(prompt_of(tmp), 1)[1])
            finally:
                parent.close(force=True)

    def test_moved_there_it_stops_until_brought_back(self):
        """The job-control shell that started korvat takes the terminal back
        while korvat waits for a key, or while a program of korvat's runs:
        korvat does not take it again, nor end, nor prompt in the
        background; it stops, and once brought back it reads the keys
        typed meanwhile."""
        for moment in ("at the prompt", "during a program"):
            with self.subTest(moment), TempDir() as tmp:
                parent, korvat = under_job_control([], "continue", cwd=tmp)
                try:
                    prompt = prompt_of(tmp)
                    parent.expect_exact(prompt)
                    fifo = os.path.join(tmp, "fifo")
                    if moment == "during a program":
                        os.mkfifo(fifo)
                        parent.send("cat fifo\r")
                        parent.expect_exact(b"cat fifo\r\n")
                        until("the program", lambda: children(korvat))
                    os.kill(parent.pid, signal.SIGUSR1)
                    until("the starter to hold the terminal",
                          lambda: os.tcgetpgrp(parent.child_fd) == parent.pid)
                    if moment == "during a program":
                        # the program ends
                        os.close(os.open(fifo, os.O_WRONLY))
                    else:
                        parent.send("echo back\r")
                    parent.expect(rb"korvat stopped by (\d+), foreground (\d+)")
                    # nothing drawn in the background
                    self.assertEqual(parent.before, b"")
                    self.assertEqual(int(parent.match.group(1)), signal.SIGTTIN)
                    self.assertEqual(int(parent.match.group(2)), parent.pid)
                    parent.expect_exact(b"korvat continued\r\n")
                    if moment == "during a program":
                        parent.expect_exact(prompt)
                        parent.send("echo back\r")
                    parent.expect_exact(b"echo back\r\nback\r\n" + prompt)
                    self.assertEqual(os.tcgetpgrp(parent.child_fd), korvat)
                    parent.send("exit 3\r")
                    parent.expect_exact(b"korvat ended 3")
                finally:
                    parent.close(force=True)


    def test_moved_there_again_and_again_while_one_key_is_awaited(self):
        """Each time, what korvat could not read is read by the group that
        holds the terminal (here the test reads it), so korvat waits for
        the same key after each return: however often that happens, it
        stops each time and never ends for it."""
        with TempDir() as tmp:
            parent, korvat = under_job_control([], "wait", cwd=tmp)
            try:
                prompt = prompt_of(tmp)
                parent.expect_exact(prompt)
                other_end = os.open(os.readlink("/proc/%d/fd/0" % korvat),
                                    os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    for _ in range(5):
                        os.kill(parent.pid, signal.SIGUSR1)
                        until("the starter to hold the terminal",
                              lambda: os.tcgetpgrp(parent.child_fd) == parent.pid)
                        parent.send("x")
                        parent.expect(rb"korvat stopped by (\d+), foreground (\d+)")
                        self.assertEqual(int(parent.match.group(2)), parent.pid)
                        self.assertEqual(os.read(other_end, 10), b"x")
                        os.kill(parent.pid, signal.SIGUSR2)
                        until("korvat to hold the terminal",
                              lambda: os.tcgetpgrp(parent.child_fd) == korvat)
                finally:
                    os.close(other_end)
                parent.send("echo back\r")
                parent.expect_exact(b"echo back\r\nback\r\n" + prompt)
                parent.send("exit 3\r")
                parent.expect_exact(b"korvat ended 3")
            finally:
                parent.close(force=True)


class WhatAProgramLeftBehind(unittest.TestCase):
    def test_its_input_non_blocking(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            lay_out_programs(tmp)
            sh.run("python3 non_blocking.py")
            sh.sendline("cat")
            sh.expect_str("cat\r\n")
            wait_for_child(sh.child.pid, "cat")
            sh.send("typed\r")
            # the terminal's echo, then what cat wrote
            sh.expect_str("typed\r\ntyped\r\n")
            sh.send(CTRL_D)
            self.assertEqual(sh.expect_prompt(), b"")
            self.assertEqual(sh.run("echo $?"), b"0\n")

    def test_raw_modes_of_a_program_that_was_killed(self):
        """The next program can be ended with Ctrl-C or Ctrl-D again."""
        for key, ended, code in ((CTRL_C, b"\r\n", b"130\n"), (CTRL_D, b"", b"0\n")):
            with self.subTest(key=key), TempDir() as tmp, Session(cwd=tmp) as sh:
                lay_out_programs(tmp)
                sh.run("python3 raw_and_die.py")
                sh.sendline("cat")
                sh.expect_str("cat\r\n")
                wait_for_child(sh.child.pid, "cat")
                sh.send(key)
                sh.child.expect_exact(ended + sh.prompt)
                if key == CTRL_C:
                    # the prompt shown again by the interrupt, then the
                    # read loop's own
                    sh.expect_prompt()
                self.assertEqual(sh.run("echo $?"), code)

    def test_a_window_resized_while_it_ran(self):
        """The keys of a line typed after the resize are drawn for the new
        width: at 50 columns the line, too wide for them, scrolls (a dumb
        terminal shows a part of it), instead of being drawn for 120."""
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.child.setwinsize(40, 120)
            sh.run("echo at 120")
            sh.sendline("cat")
            sh.expect_str("cat\r\n")
            wait_for_child(sh.child.pid, "cat")
            sh.child.setwinsize(40, 50)
            sh.send(CTRL_D)
            sh.expect_prompt()
            sh.send("echo " + "y" * 80)
            sh.expect_screen(lambda line: line.endswith(b"y" * 10), "the typed line")
            sh.send(CTRL_A + "Q")
            line = sh.expect_screen(lambda line: line.startswith(sh.prompt + b"Qecho yyy"),
                                    "the line with Q at its start")
            self.assertTrue(line.startswith(sh.prompt + b"Qecho yyy"), line)
            self.assertLess(len(line), 50, line)
            # the text of the line is what was typed
            sh.send("\r")
            sh.expect_str("korvat: Qecho: command not found")
            sh.expect_prompt()


if __name__ == "__main__":
    unittest.main()
