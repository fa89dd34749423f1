"""Line editing: GNU readline is loaded only where it is used, by the prompt
at a terminal, and a terminal where it cannot be loaded is still a working
prompt. A script, a -c text and piped input never map readline nor the
terminfo library that it needs. The first prompt is measured in the
locale's character widths."""
import itertools
import os
import shlex
import shutil
import subprocess
import time
import unicodedata
import unittest

import pexpect

from harness import (KORVAT, TIMEOUT, Session, TempDir, Terminal, base_env, default_signals,
                     helper, korvat_fds, prompt_of, read)
from test_signals import CTRL_BACKSLASH, CTRL_C, QUIT_BYTES, wait_for_child

# the soname korvat loads readline by, as the build found it
SONAME = os.environ.get("KORVAT_READLINE_SONAME", "libreadline.so.8")
EDITING_LIBRARIES = ("libreadline.so", "libtinfo.so", "libncurses")
UNAVAILABLE = b"korvat: line editing unavailable: "


def mapped_libraries(pid):
    """The file names of the shared objects that process `pid` maps."""
    with open("/proc/%d/maps" % pid) as f:
        return {os.path.basename(line.split()[-1]) for line in f
                if len(line.split()) >= 6 and ".so" in line}


def editing_mapped(pid):
    return sorted(name for name in mapped_libraries(pid)
                  if name.startswith(EDITING_LIBRARIES))


class WhereReadlineIsLoaded(unittest.TestCase):
    def test_only_by_the_prompt_at_a_terminal(self):
        """Each mode that is not the prompt at a terminal, looked at while it
        runs a program (cat, reading a pipe that the test holds open), maps
        neither library; the prompt at a terminal maps both."""
        with TempDir() as tmp:
            script = os.path.join(tmp, "script")
            with open(script, "w") as f:
                f.write("cat\n")
            # (cat is not the string's last command, which korvat would become)
            rows = (("-c", [KORVAT, "-c", "cat\nexit"], None),
                    ("a script file", [KORVAT, script], None),
                    ("piped input", [KORVAT], b"cat\n"))
            for name, command, line in rows:
                with self.subTest(name):
                    read_end, write_end = os.pipe()
                    proc = subprocess.Popen(command, stdin=read_end, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=tmp, env=base_env(),
                                            preexec_fn=default_signals)
                    os.close(read_end)
                    try:
                        if line:
                            os.write(write_end, line)
                        wait_for_child(proc.pid, "cat")
                        self.assertIn("libc.so.6", mapped_libraries(proc.pid))
                        self.assertEqual(editing_mapped(proc.pid), [])
                    finally:
                        os.close(write_end)
                        out, err = proc.communicate(timeout=30)
                    self.assertEqual((proc.returncode, err), (0, b""))
            with self.subTest("the prompt at a terminal"), Session(cwd=tmp) as sh:
                self.assertEqual(sh.run("echo ready"), b"ready\n")
                mapped = editing_mapped(sh.child.pid)
                self.assertTrue(any(name.startswith(SONAME) for name in mapped), mapped)
                self.assertTrue(any(name.startswith(("libtinfo", "libncurses"))
                                    for name in mapped), mapped)


def broken_libraries(tmp):
    """(name, folder, words of the reason) for each way of not being
    readline: a file that is no library, and a library that has none of
    readline's names."""
    garbage = os.path.join(tmp, "garbage")
    os.mkdir(garbage)
    with open(os.path.join(garbage, SONAME), "w") as f:
        f.write("not a library\n" * 16)
    empty = os.path.join(tmp, "empty")
    os.mkdir(empty)
    shutil.copy(helper("libnot_readline.so"), os.path.join(empty, SONAME))
    return (("no library", garbage, b"invalid ELF header"),
            ("a library without readline", empty,
             b"undefined symbol: rl_callback_handler_install"))


class WithoutReadline(unittest.TestCase):
    """readline cannot be loaded: korvat says so once and goes on at the
    terminal with its own reader. The terminal echoes and edits the line;
    korvat writes the prompts ("> " in a here-document), no transcript, and
    answers Ctrl-C with a line feed and the prompt again, Ctrl-\\ with its
    five bytes. The library in the way is found first through
    LD_LIBRARY_PATH."""

    def test_the_prompt_goes_on_with_korvat_s_reader(self):
        with TempDir() as tmp:
            for name, folder, reason in broken_libraries(tmp):
                with self.subTest(name), Session(cwd=tmp,
                                                 env=base_env(LD_LIBRARY_PATH=folder)) as sh:
                    said = sh.child.shown()
                    self.assertEqual(said.count(UNAVAILABLE), 1, said)
                    message = said[said.index(UNAVAILABLE):].split(b"\r\n")[0]
                    self.assertIn(os.path.join(folder, SONAME).encode(), message)
                    self.assertIn(reason, message)
                    # the line as the terminal echoed it, its output, the
                    # prompt: nothing of the line is written again
                    self.assertEqual(sh.run("echo hi | cat"), b"hi\n")
                    # no key reader of its own: only the standard descriptors
                    self.assertEqual(korvat_fds(sh.child.pid), [0, 1, 2])
                    sh.sendline("cat << E")
                    sh.expect_str("cat << E\r\n> ")
                    sh.sendline("body")
                    sh.expect_str("body\r\n> ")
                    # Ctrl-C in a body: the terminal drops the typed text,
                    # the body goes on with the prompt drawn again
                    sh.send("dropped")
                    sh.expect_str("dropped")
                    sh.send(CTRL_C)
                    sh.expect_str("\r\n> ")
                    sh.sendline("E")
                    self.assertEqual(sh.expect_prompt().replace(b"\r\n", b"\n"), b"E\nbody\n")
                    # at the prompt: the text typed is gone, a fresh prompt
                    sh.send("echo never")
                    sh.expect_str("echo never")
                    sh.send(CTRL_C)
                    sh.child.expect_exact(b"\r\n" + sh.prompt)
                    sh.send(CTRL_BACKSLASH)
                    sh.expect_str(QUIT_BYTES)
                    self.assertEqual(sh.run("echo $?"), b"0\n")
                    self.assertEqual(sh.exit_status("exit 4"), 4)
                    self.assertEqual(sh.child.shown().count(UNAVAILABLE), 1)

    def test_end_of_input_at_the_prompt(self):
        with TempDir() as tmp:
            folder = broken_libraries(tmp)[0][1]
            with Session(cwd=tmp, env=base_env(LD_LIBRARY_PATH=folder)) as sh:
                self.assertEqual(sh.run("/bin/sh -c 'exit 6'"), b"")
                self.assertEqual(sh.eof(), 6)


class TheLineIsDrawnOnTheTerminal(unittest.TestCase):
    """At a terminal, with standard output redirected (sh -c 'exec korvat >
    log'), what belongs to the line's display goes to standard error, the
    terminal: the prompt, the echo, the line feed of Ctrl-C, the bytes of
    Ctrl-\\; standard output gets only what the commands write. With
    readline, and without it. Standard error redirected too: the display
    goes there, and standard output still gets the commands' output alone."""

    def test_standard_output_gets_the_commands_output_alone(self):
        with TempDir() as tmp:
            garbage = broken_libraries(tmp)[0][1]
            rows = (("through readline", base_env(), ""),
                    ("without readline", base_env(LD_LIBRARY_PATH=garbage), ""),
                    ("standard error redirected too", base_env(), " 2> err"))
            for name, env, more in rows:
                with self.subTest(name):
                    self.check_display(tmp, env, more)

    def check_display(self, tmp, env, more):
        for made in ("log", "err"):
            if os.path.exists(os.path.join(tmp, made)):
                os.remove(os.path.join(tmp, made))
        prompt = prompt_of(tmp)
        child = Terminal("/bin/sh", ["-c", "exec %s > log%s" % (shlex.quote(KORVAT), more)],
                         cwd=tmp, env=env, timeout=TIMEOUT, dimensions=(40, 1000))
        child.delaybeforesend = None
        err = os.path.join(tmp, "err")
        try:
            def expect(count, text):
                """Waits until the display shows `text` `count` times."""
                if not more:
                    while child.shown().count(text) < count:
                        child.expect_exact(text)
                    return
                deadline = time.monotonic() + TIMEOUT
                while not (os.path.exists(err) and read(err).count(text) >= count):
                    if time.monotonic() > deadline:
                        raise AssertionError("%r did not show in err" % text)
                    time.sleep(0.02)
            expect(1, prompt)
            child.send("echo hi\r")
            expect(2, prompt)
            child.send(CTRL_C)
            expect(3, prompt)
            child.send(CTRL_BACKSLASH)
            expect(1, QUIT_BYTES)
            child.sendeof()
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
        self.assertEqual(read(os.path.join(tmp, "log")), b"hi\n")
        if not more:
            self.assertIn(b"echo hi", child.shown())


class TheListOfMatches(unittest.TestCase):
    """Tab on a word with many matches asks before it lists them, and a list
    longer than the window waits at --More-- for each page."""

    def test_the_question_and_the_pager_wait_for_their_answer(self):
        with TempDir() as tmp, Session(cwd=tmp, dimensions=(10, 80)) as sh:
            for n in range(1, 401):
                open(os.path.join(tmp, "f_%d" % n), "w").close()
            sh.send("ls f\t\t\t")
            sh.expect_str("Display all 400 possibilities? (y or n)")
            sh.send("n")
            sh.expect_screen(sh.prompt.decode() + "ls f_")
            sh.send("\t")
            sh.expect_str("Display all 400 possibilities? (y or n)")
            sh.send("y")
            sh.expect_str("--More--")
            # the first page only: the last matches come on a later one
            self.assertNotIn(b"f_99", sh.child.shown())
            sh.send("q")
            sh.expect_screen(sh.prompt.decode() + "ls f_")
            self.assertNotIn(b"f_99", sh.child.shown())
            sh.send("\x15")
            self.assertEqual(sh.run("echo done"), b"done\n")


TMUX = shutil.which("tmux")
# a UTF-8 locale that glibc has without a locale archive
UTF8 = "C.UTF-8"


def cursor_after(text, width):
    """Where a terminal `width` columns wide puts the cursor after `text`
    from its first column (column, row): a wide character takes two columns
    and goes to the next row when one is left, a combining one takes none."""
    column = row = 0
    for c in text:
        size = 0 if unicodedata.combining(c) else \
            2 if unicodedata.east_asian_width(c) in "WF" else 1
        if column + size > width:
            column, row = 0, row + 1
        column += size
    # the cursor waits past the last column until the next character
    return (column, row) if column < width else (0, row + 1)


class Tmux:
    """korvat alone in a tmux window of `width` columns, on a tmux server of
    its own (use with `with`): a server that was just told to end may still
    hold its socket."""
    servers = itertools.count()

    def __init__(self, cwd, width, env):
        name = "korvat-e2e-%d-%d" % (os.getpid(), next(self.servers))
        self.tmux = [TMUX, "-u", "-L", name, "-f", os.devnull]
        command = "exec env -i %s %s" % (
            " ".join(shlex.quote("%s=%s" % item) for item in env.items()), shlex.quote(KORVAT))
        self.run("new-session", "-d", "-x", str(width), "-y", "20", "-c", cwd, command)

    def run(self, *args):
        done = subprocess.run(self.tmux + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL=UTF8),
                              timeout=30)
        if done.returncode != 0:
            raise AssertionError("tmux %s: %s" % (args[0], done.stderr.decode()))
        return done.stdout.decode()

    def wait_for(self, what, test):
        """Waits until `test(text of the window, cursor column and row)`."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            shown = self.run("capture-pane", "-p")
            cursor = tuple(int(n) for n in self.run("display", "-p",
                                                    "#{cursor_x} #{cursor_y}").split())
            if test(shown, cursor):
                return
            if time.monotonic() > deadline:
                raise AssertionError("%s did not show; the window shows the cursor at %s in:\n%s"
                                     % (what, cursor, shown))
            time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.run("kill-server")
        return False


@unittest.skipUnless(TMUX, "tmux is not installed")
class WidthsOfTheFirstPrompt(unittest.TestCase):
    """In a folder whose name holds wide or combining characters, under a
    UTF-8 locale, the first prompt and a line that wraps past it are drawn
    where a terminal puts them: Ctrl-A and Ctrl-E take the cursor to the
    line's start and end (read from tmux's screen)."""

    FOLDERS = ["日本語ディレクトリ", "😀emoji", "cafe\u0301"]

    def test_the_cursor_lands_where_the_characters_are(self):
        if not subprocess.run(["locale", "-a"], stdout=subprocess.PIPE).stdout.lower() \
                .count(b"c.utf8"):
            self.skipTest("no %s locale" % UTF8)
        line = "echo " + "x" * 114
        width = 40
        for name in self.FOLDERS:
            with self.subTest(folder=name), TempDir() as tmp:
                folder = os.path.join(tmp, name)
                os.mkdir(folder)
                prompt = folder + "$ "
                start, end = cursor_after(prompt, width), cursor_after(prompt + line, width)
                env = base_env(TERM="screen", LANG=UTF8, LC_ALL=UTF8)
                with Tmux(folder, width, env) as window:
                    window.wait_for("the prompt", lambda _, cursor: cursor == start)
                    window.run("send-keys", "-l", line)
                    window.wait_for("the line", lambda shown, cursor: cursor == end and
                                    shown.count("x") == (prompt + line).count("x"))
                    window.run("send-keys", "C-a")
                    window.wait_for("the cursor after Ctrl-A at %s" % (start,),
                                    lambda _, cursor: cursor == start)
                    window.run("send-keys", "C-e")
                    window.wait_for("the cursor after Ctrl-E at %s" % (end,),
                                    lambda _, cursor: cursor == end)

if __name__ == "__main__":
    unittest.main()
