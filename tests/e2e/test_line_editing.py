"""Line editing: GNU readline is loaded only where it is used, by the prompt
at a terminal, and a terminal where it cannot be loaded is still a working
prompt. A script, a -c text and piped input never map readline nor the
terminfo library that it needs."""
import os
import shutil
import subprocess
import unittest

from harness import KORVAT, Session, TempDir, base_env, default_signals, helper, korvat_fds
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


class WithoutReadline(unittest.TestCase):
    """readline cannot be loaded: korvat says so once and goes on at the
    terminal with its own reader. The terminal echoes and edits the line;
    korvat writes the prompts ("> " in a here-document), no transcript, and
    answers Ctrl-C with a line feed and the prompt again, Ctrl-\\ with its
    five bytes. The library in the way is found first through
    LD_LIBRARY_PATH."""

    def broken_libraries(self, tmp):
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
                ("a library without readline", empty, b"undefined symbol: readline"))

    def test_the_prompt_goes_on_with_korvat_s_reader(self):
        with TempDir() as tmp:
            for name, folder, reason in self.broken_libraries(tmp):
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
            folder = self.broken_libraries(tmp)[0][1]
            with Session(cwd=tmp, env=base_env(LD_LIBRARY_PATH=folder)) as sh:
                self.assertEqual(sh.run("/bin/sh -c 'exit 6'"), b"")
                self.assertEqual(sh.eof(), 6)


if __name__ == "__main__":
    unittest.main()
