"""The read loop: prompt, end of input, history, hostile lines, lost cwd,
the prompt's directory after it changed under korvat."""
import os
import resource
import subprocess
import threading
import unittest

import pexpect

from harness import (KORVAT, Session, TempDir, base_env, default_signals, fd_list, folders_above,
                     helper_command, read, run_piped, word)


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


# More prompts in one directory than korvat shows before it watches that
# directory instead of reading it for every prompt, also again after a cd
# (a builtin that writes nothing, so that the lines cost little).
SETTLE = "unset KV_NONE\n" * 1100


def run_with_pid(script_of, cwd, preexec_fn=default_signals):
    """korvat with a piped script made by `script_of` from korvat's process
    id: (status, standard output, standard error)."""
    proc = subprocess.Popen([KORVAT], cwd=cwd, env=base_env(), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec_fn)
    out, err = proc.communicate(script_of(proc.pid).encode(), timeout=60)
    return proc.returncode, out, err


def watch_probe(pid, into):
    """A line that lists korvat's descriptors (the folders that its watch
    holds among them) into the file `into`."""
    return "%s %d > %s\n" % (helper_command("list_fds"), pid, word(into))


def watched(info):
    """The folders that korvat held descriptors of when the watch_probe
    wrote `info` (korvat's standard descriptors are pipes, and the probe's
    own file is passed over)."""
    own = os.path.realpath(info)
    folders = set()
    for line in read(info).decode().splitlines():
        name, _, target = line.partition(" -> ")
        if name != "cwd" and target.startswith("/") and target != own:
            folders.add(target)
    return folders


class DirectoryOfThePrompt(unittest.TestCase):
    """The prompt shows the directory as it is when the prompt is written,
    also once korvat watches it instead of reading it for every prompt:
    renamed (itself or a folder above it), it shows the new name; removed
    or replaced, korvat ends as it always did. The watch holds a descriptor
    of each folder above the directory, korvat's own."""

    def test_the_prompt_follows_renames_and_moves(self):
        # each case: folders to make, a symlink (name, target), where korvat
        # starts, the lines after the first settling (given tmp; the probe
        # at PROBE, else first), the directory whose folders above the watch
        # must hold at the probe, and the directory the prompt must show
        # for the last line
        cases = [
            ("the directory renamed", ["p/d"], None, "p/d",
             lambda t: "/bin/mv %s/p/d %s/p/e\n" % (t, t), "p/d", "p/e"),
            ("a folder above it renamed", ["p/d"], None, "p/d",
             lambda t: "/bin/mv %s/p %s/q\n" % (t, t), "p/d", "q/d"),
            ("moved under another folder, which is renamed then", ["p/d", "r"], None, "p/d",
             lambda t: "/bin/mv %s/p/d %s/r/d\n" % (t, t) + SETTLE + "PROBE"
             + "/bin/mv %s/r %s/s\n" % (t, t), "r/d", "s/d"),
            ("cd to another folder and back; the one left is renamed", ["p/d", "o"], None, "p/d",
             lambda t: "cd %s/o\n" % t + SETTLE + "cd %s/p/d\n" % t + SETTLE + "PROBE"
             + "/bin/mv %s/o %s/o2\necho same\n/bin/mv %s/p %s/q\n" % (t, t, t, t),
             "p/d", "q/d"),
            ("entered through a symlink: the folder it names", ["real/d"], ("link", "real/d"),
             ".", lambda t: "cd link\n" + SETTLE + "PROBE" + "/bin/mv %s/link %s/link2\n"
             "echo same\n/bin/mv %s/real %s/real2\n" % (t, t, t, t), "real/d", "real2/d"),
        ]
        for what, folders, link, start, lines, held, shown in cases:
            with self.subTest(what), TempDir() as tmp:
                for folder in folders:
                    os.makedirs(os.path.join(tmp, folder))
                if link:
                    os.symlink(os.path.join(tmp, link[1]), os.path.join(tmp, link[0]))
                info = os.path.join(tmp, "info")
                fds = os.path.join(tmp, "fds")
                probe = "%s > %s\n" % (helper_command("print_fds"), word(fds))
                rest = lines(tmp)
                if "PROBE" not in rest:
                    rest = "PROBE" + rest
                status, out, err = run_with_pid(
                    lambda pid: SETTLE + rest.replace("PROBE", watch_probe(pid, info) + probe)
                    + "echo after\n", os.path.join(tmp, start))
                self.assertEqual((status, err), (0, b""))
                # the prompt was not read afresh for each line: a watch held
                # the folders above the directory when the change came
                self.assertEqual(watched(info), set(folders_above(os.path.join(tmp, held))))
                # the watch's descriptors are korvat's own
                self.assertEqual(fd_list(read(fds)), [0, 1, 2])
                self.assertIn(("%s/%s$ echo after\nafter\n" % (tmp, shown)).encode(), out)
                if "echo same" in rest:
                    self.assertIn(("%s/%s$ echo same\n" % (tmp, held)).encode(), out)

    def test_a_watched_directory_removed_or_replaced_ends_korvat(self):
        # replaced from a folder that nothing watches: seen where it arrives
        cases = [("removed", "/bin/rmdir %(d)s"),
                 ("replaced by a folder moved onto its name", "/bin/mv -T %(t)s/o/x %(d)s")]
        for what, command in cases:
            with self.subTest(what), TempDir() as tmp:
                gone = os.path.join(tmp, "p", "d")
                os.makedirs(gone)
                os.makedirs(os.path.join(tmp, "o", "x"))
                info = os.path.join(tmp, "info")
                act = command % {"d": gone, "t": tmp}
                status, out, err = run_with_pid(
                    lambda pid: SETTLE + watch_probe(pid, info)
                    + "/bin/sh -c '%s; exit 3'\necho never > %s/never\n" % (act, tmp), gone)
                self.assertEqual(watched(info), set(folders_above(gone)))
                self.assertEqual((status, err), (3, b"Error getcwd\n"))
                self.assertFalse(os.path.exists(os.path.join(tmp, "never")))

    def test_a_folder_of_a_file_system_that_tells_nothing(self):
        """/proc reports none of its changes: the folder of a process that
        ends goes without an event. There the directory is read for every
        prompt, so korvat ends when it is gone."""
        sleeper = subprocess.Popen(["sleep", "60"])
        reaper = threading.Thread(target=sleeper.wait)
        reaper.start()
        try:
            with TempDir() as tmp:
                info = os.path.join(tmp, "info")
                end = ("/bin/sh -c 'kill %d; while [ -e /proc/%d/stat ]; do sleep 0.01; done; "
                       "exit 3'\n" % (sleeper.pid, sleeper.pid))
                status, out, err = run_with_pid(
                    lambda pid: "cd /proc/%d\n" % sleeper.pid + SETTLE
                    + watch_probe(pid, info) + end + "echo never > %s/never\n" % tmp, tmp)
                self.assertEqual(watched(info), set())
                self.assertEqual((status, err), (3, b"Error getcwd\n"))
                self.assertFalse(os.path.exists(os.path.join(tmp, "never")))
        finally:
            sleeper.kill()
            reaper.join()

    def test_a_low_limit_on_descriptors_leaves_them_all_to_the_lines(self):
        """Under a low limit the watch takes no descriptor: every line has
        what it would have without the watch, and the prompt is read for
        every line."""
        def few_descriptors():
            default_signals()
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        with TempDir() as tmp:
            os.makedirs(os.path.join(tmp, "p", "d"))
            info = os.path.join(tmp, "info")
            status, out, err = run_with_pid(
                lambda pid: SETTLE + watch_probe(pid, info)
                + "/bin/mv %s/p %s/q\necho after\n" % (tmp, tmp),
                os.path.join(tmp, "p", "d"), few_descriptors)
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(watched(info), set())
            self.assertIn(("%s/q/d$ echo after\nafter\n" % tmp).encode(), out)

    def test_at_a_terminal_a_rename_while_korvat_waits(self):
        """A rename made while readline waits for a key shows in the next
        prompt; korvat's wait goes on undisturbed."""
        with TempDir() as tmp:
            os.makedirs(os.path.join(tmp, "p", "d"))
            with Session(cwd=os.path.join(tmp, "p", "d")) as sh:
                for _ in range(1100):
                    sh.run("unset KV_NONE")
                fd_dir = "/proc/%d/fd" % sh.child.pid
                held = {os.readlink(os.path.join(fd_dir, n)) for n in os.listdir(fd_dir)}
                self.assertLessEqual(set(folders_above(os.path.join(tmp, "p", "d"))), held)
                os.rename(os.path.join(tmp, "p"), os.path.join(tmp, "q"))
                self.assertEqual(sh.run("echo x", cwd=os.path.join(tmp, "q", "d")), b"x\n")
                self.assertEqual(sh.run("pwd"), ("%s/q/d\n" % tmp).encode())
                os.rename(os.path.join(tmp, "q", "d"), os.path.join(tmp, "q", "e"))
                self.assertEqual(sh.run("pwd", cwd=os.path.join(tmp, "q", "e")),
                                 ("%s/q/e\n" % tmp).encode())


if __name__ == "__main__":
    unittest.main()
