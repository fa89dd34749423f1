"""Names that hold control characters: a directory's name in the prompt and
a name quoted by a message never drive the terminal. korvat shows their
control characters visibly (^[ for ESC, ^G for BEL, ^M for CR, ^? for DEL,
M-^[ for the C1 control CSI, as a byte or as a UTF-8 character), while
data keeps its bytes: pwd, echo, env, and the transcript of piped input
written into a pipe."""
import os
import shlex
import shutil
import subprocess
import time
import unittest

from harness import KORVAT, TIMEOUT, Session, TempDir, base_env, default_signals, run_piped
from test_line_editing import SONAME

# (a folder's name, as the prompt at a terminal shows it)
FOLDERS = (
    (b"t\x1b]0;PWNED\x07t", b"t^[]0;PWNED^Gt"),
    (b"c\x1b[2J\x1b[Hx", b"c^[[2J^[[Hx"),
    (b"over\rwrite", b"over^Mwrite"),
    # readline's own markers of invisible text in a prompt
    (b"\x01in\x02visible", b"^Ain^Bvisible"),
    (b"del\x7f", b"del^?"),
    (b"csi\x9b2J", b"csiM-^[2J"),
    (b"csi\xc2\x9b2J", b"csiM-^[2J"),
    # characters are not controls, though 0x97 is a byte of the second
    (b"caf\xc3\xa9 \xe6\x97\xa5", b"caf\xc3\xa9 \xe6\x97\xa5"),
)

# A name with ESC, CR, BEL, DEL, a C1 byte and a UTF-8 C1 character, and
# how messages show it.
NAME = b"n\x1b[2J\r\x07\x7f\x9b\xc2\x9bx"
SHOWN = b"n^[[2J^M^G^?M-^[M-^[x"


def make_folders(tmp):
    """The folders of FOLDERS in `tmp`, each also reached by the link lN
    (a line typed at readline cannot hold an ESC: it is a key there)."""
    for i, (name, _) in enumerate(FOLDERS):
        os.mkdir(os.path.join(tmp.encode(), name))
        os.symlink(name, os.path.join(tmp.encode(), b"l%d" % i))


def broken_readline(tmp):
    """A folder whose readline is no library, for LD_LIBRARY_PATH: korvat
    then prompts at the terminal without readline."""
    folder = os.path.join(tmp, "no-readline")
    os.mkdir(folder)
    with open(os.path.join(folder, SONAME), "w") as f:
        f.write("not a library\n" * 16)
    return folder


class ThePromptAtATerminal(unittest.TestCase):
    def test_control_characters_of_the_folder_show_visibly(self):
        """For each folder, entered with cd, with readline and without it:
        the prompt shows its visible form, none of the folder's own bytes
        reach the terminal before pwd prints them (data keeps its bytes),
        and the prompt after cd .. is the plain one again."""
        with TempDir() as tmp:
            make_folders(tmp)
            no_readline = broken_readline(tmp)
            for editing in ("readline", "no readline"):
                env = base_env(X=os.fsdecode(NAME))
                if editing == "no readline":
                    env["LD_LIBRARY_PATH"] = no_readline
                with Session(cwd=tmp, env=env) as sh:
                    plain = (tmp + "$ ").encode()
                    for i, (name, shown) in enumerate(FOLDERS):
                        with self.subTest(editing=editing, folder=name):
                            start = len(sh.child.shown())
                            sh.sendline("cd l%d" % i)
                            sh.expect_str(tmp.encode() + b"/" + shown + b"$ ")
                            if name != shown:
                                self.assertNotIn(name, sh.child.shown()[start:])
                            sh.sendline("pwd")
                            sh.expect_str(tmp.encode() + b"/" + name + b"\r\n")
                            sh.expect_str(tmp.encode() + b"/" + shown + b"$ ")
                            sh.sendline("cd ..")
                            sh.expect_str(b"cd ..\r\n")
                            sh.expect_str(plain)
                    with self.subTest(editing=editing, what="messages"):
                        start = len(sh.child.shown())
                        sh.sendline("$X")
                        sh.expect_str(b"korvat: " + SHOWN + b": command not found\r\n")
                        sh.expect_str(plain)
                        sh.sendline("cat < $X")
                        sh.expect_str(b"korvat: " + SHOWN + b": No such file or directory\r\n")
                        sh.expect_str(plain)
                        self.assertNotIn(NAME, sh.child.shown()[start:])
                    self.assertEqual(sh.exit_status(), 0)

    def test_the_transcript_of_piped_input_on_a_terminal(self):
        """Piped input with standard output on a terminal: the transcript's
        prompts show the folder visibly, pwd prints its bytes."""
        with TempDir() as tmp:
            make_folders(tmp)
            name, shown = FOLDERS[0]
            folder = os.path.join(tmp.encode(), name)
            master, slave = os.openpty()
            try:
                proc = subprocess.Popen([KORVAT], stdin=subprocess.PIPE, stdout=slave,
                                        stderr=slave, cwd=folder, env=base_env(),
                                        preexec_fn=default_signals)
                os.close(slave)
                slave = -1
                proc.communicate(b"pwd\n", timeout=60)
                shown_there = b""
                while True:
                    try:
                        data = os.read(master, 4096)
                    except OSError:  # EIO: every end of the terminal closed
                        break
                    if not data:
                        break
                    shown_there += data
            finally:
                os.close(master)
                if slave != -1:
                    os.close(slave)
            prompt = tmp.encode() + b"/" + shown + b"$ "
            self.assertEqual(shown_there.replace(b"\r\n", b"\n"),
                             prompt + b"pwd\n" + folder + b"\n" + prompt)

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_the_title_and_the_screen_of_a_real_terminal_stay(self):
        """korvat in a tmux pane, started in the folder whose name sets the
        title and in the one whose name clears the screen: the pane keeps
        its title and the line written before korvat started."""
        with TempDir() as tmp:
            make_folders(tmp)
            conf = os.path.join(tmp, "tmux.conf")
            with open(conf, "w") as f:
                f.write("set -g default-shell /bin/sh\n")
            tmux = ["tmux", "-L", "korvat-e2e-names-%d" % os.getpid(), "-f", conf]

            def call(*args):
                return subprocess.run(tmux + list(args), env=base_env(), cwd=tmp,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=60, preexec_fn=default_signals)

            def wait_for_screen(text):
                deadline = time.monotonic() + TIMEOUT
                while True:
                    screen = call("capture-pane", "-p", "-t", "t").stdout
                    if text in screen or time.monotonic() > deadline:
                        return screen
                    time.sleep(0.05)

            try:
                for i in (0, 1):
                    with self.subTest(folder=FOLDERS[i][0]):
                        call("kill-session", "-t", "t")
                        started = call("new-session", "-d", "-s", "t", "-x", "100", "-y", "10",
                                       "-c", os.path.join(tmp, "l%d" % i),
                                       "echo BEFORE; exec %s" % shlex.quote(KORVAT))
                        self.assertEqual(started.returncode, 0, started.stderr)
                        call("select-pane", "-t", "t", "-T", "untouched")
                        call("send-keys", "-t", "t", "echo AFTER", "Enter")
                        # (capture-pane drops the blank that ends a line)
                        prompt = tmp.encode() + b"/" + FOLDERS[i][1] + b"$"
                        screen = wait_for_screen(b"AFTER\n" + prompt)
                        title = call("display-message", "-p", "-t", "t", "#{pane_title}")
                        self.assertEqual(title.stdout, b"untouched\n")
                        self.assertIn(b"BEFORE\n", screen)
                        self.assertIn(prompt + b" echo AFTER\nAFTER\n" + prompt, screen)
            finally:
                call("kill-server")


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
