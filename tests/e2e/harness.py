"""Small helpers for driving korvat in end-to-end tests.

Two ways in:
  * Session: korvat in a real pty through pexpect; send a line, wait for the
    prompt, read what the command printed.
  * run_piped: korvat with a script on a pipe as standard input. korvat then
    writes the prompt and every line on standard output (the transcript), so
    tests mostly look at files, standard error and the exit status.
"""
import fcntl
import grp
import io
import os
import pwd
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pexpect
from pexpect.expect import Expecter

from prompts import prompt_of  # noqa: F401 (the tests take it from here)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KORVAT = os.environ.get("KORVAT_BIN") or os.path.join(ROOT, "build", "korvat")
HELPERS = os.environ.get("KORVAT_HELPERS") or os.path.join(ROOT, "build", "helpers")

# How long a pty test waits for what it expects. korvat answers a line at
# once, so a mismatch need not wait longer; a loaded machine or a slow build
# can raise it through the environment.
TIMEOUT = float(os.environ.get("KORVAT_TEST_TIMEOUT", "5"))
# How much of the end of the terminal's output a failed expectation shows.
TRANSCRIPT_TAIL = 4000


def helper(name):
    """Path of a test helper program built beside korvat."""
    return os.path.join(HELPERS, name)


def word(text):
    """`text` as one word of a korvat command line, whatever blanks, quotes
    or `$` it holds (the build folder's path may have any): single-quoted,
    a single quote inside given in double quotes."""
    return "'" + text.replace("'", "'\"'\"'") + "'"


def helper_command(name):
    """A helper program's path as the first word of a korvat line."""
    return word(helper(name))


def base_env(**extra):
    """A small, predictable environment for korvat."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "TERM": "dumb",
        "LANG": "C",
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update(extra)
    return env


def default_signals():
    """Run in the child before korvat starts: Python ignores SIGPIPE, and an
    ignored signal stays ignored across exec; a terminal would not do that."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


class TempDir:
    """A scratch directory removed at the end of a test (use with `with`)."""

    def __enter__(self):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="korvat-e2e-"))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


def runs_as(uid):
    """Whether any process has `uid` as its real, effective, saved or file
    system user id."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                ids = next(line for line in f if line.startswith("Uid:")).split()[1:]
        except (OSError, StopIteration):
            continue  # ended meanwhile
        if str(uid) in ids:
            return True
    return False


class OwnUser:
    """A user of a test's own (use with `with`; gives the OwnUser, whose
    `uid` is that user's id and group id): above 60000, naming no user and
    no group, run as by no process, and claimed by a file in the temporary
    folder while the test holds it, so that tests running side by side never
    share one. A limit on that user's processes then counts only the test's
    own. Skips the test when it cannot run as another user."""

    def __enter__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to run korvat as a user of its own")
        pick = random.SystemRandom()
        for _ in range(100):
            uid = pick.randrange(60001, 65000)
            try:
                pwd.getpwuid(uid)
                continue
            except KeyError:
                pass
            try:
                grp.getgrgid(uid)
                continue
            except KeyError:
                pass
            self.claim = os.path.join(tempfile.gettempdir(), "korvat-e2e-uid-%d" % uid)
            try:
                os.close(os.open(self.claim, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
            except FileExistsError:
                continue
            if runs_as(uid):
                os.remove(self.claim)
                continue
            self.uid = uid
            return self
        raise unittest.SkipTest("found no free user id above 60000")

    def __exit__(self, *exc):
        os.remove(self.claim)
        return False

    def become(self):
        """Run in the child: takes this user's ids, with no other group."""
        os.setgroups([])
        os.setgid(self.uid)
        os.setuid(self.uid)

    def copy_of(self, program, folder):
        """A copy of `program` in `folder` (a scratch folder) that this user
        may run: the checkout may sit where another user may not enter (a
        home of mode 0700, a mktemp -d folder). Skips the test when the
        folder itself is out of this user's reach."""
        parent = folder
        while parent != "/":
            parent = os.path.dirname(parent)
            if not os.stat(parent).st_mode & stat.S_IXOTH:
                raise unittest.SkipTest("another user may not enter %s, which holds the "
                                        "temporary folders" % parent)
        os.chmod(folder, 0o755)
        path = shutil.copy(program, os.path.join(folder, os.path.basename(program)))
        os.chmod(path, 0o755)
        return path


def until(what, check):
    """Waits for what must appear: until check() gives something true, which
    it returns; after TIMEOUT seconds the test fails, naming `what`."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.005)


def children(pid):
    """The process ids of the children of process `pid` (of any of its
    threads), one that ended and is not reaped yet included; none once `pid`
    is gone."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return []
    found = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(child) for child in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return found


def state(pid):
    """The state letter of process `pid` (R, S, T, Z...); None once it is
    gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def child_named(pid, name):
    """Whether process `pid` has a child running the program `name`."""
    for child in children(pid):
        try:
            with open("/proc/%d/comm" % child) as c:
                if c.read().strip() == name:
                    return True
        except (FileNotFoundError, ProcessLookupError):
            pass  # the child has ended meanwhile
    return False


def escaped(data):
    """Terminal output made readable: one repr per output line, so that CR,
    backspaces, bells and escape sequences show as escapes."""
    return "\n".join("  " + repr(line) for line in data.splitlines(keepends=True))


def folders_above(directory):
    """The folders above `directory` (an absolute path) up to the root; none
    for the root."""
    folders = []
    while directory != "/":
        directory = os.path.dirname(directory)
        folders.append(directory)
    return folders


def without_watch(fds, directory):
    """`fds`, pairs of a descriptor and what it reads as, sorted, less the
    watch on korvat's directory `directory`: one descriptor of each folder
    above it up to the root (held once the prompt has shown that directory
    for a few lines, given up at a cd). Any other set of those folders (one
    twice, one missing) is kept: a leak, or a watch that is not whole."""
    above = folders_above(directory)
    watch = sorted(target for fd, target in fds if target in above)
    keep = watch != sorted(above)
    return sorted(fd for fd, target in fds if keep or target not in above)


def korvat_fds(pid):
    """The descriptors that process `pid` holds now, sorted, less the watch
    on its directory."""
    fds = []
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            fds.append((int(name), os.readlink("/proc/%d/fd/%s" % (pid, name))))
        except FileNotFoundError:
            pass  # closed meanwhile
    return without_watch(fds, os.readlink("/proc/%d/cwd" % pid))


# What korvat holds at a terminal between lines: 0, 1, 2 and its key
# reader's own open of the terminal.
AT_A_TERMINAL = [0, 1, 2, 3]


def assert_terminal_fds(test, pid):
    """Asserts that korvat (process `pid`, at a terminal) holds just 0, 1, 2
    and a second open of the terminal that 0 is."""
    test.assertEqual(korvat_fds(pid), AT_A_TERMINAL)
    test.assertEqual(os.readlink("/proc/%d/fd/3" % pid), os.readlink("/proc/%d/fd/0" % pid))


def drawn_line(shown):
    """The last line of the terminal output `shown`, as a dumb terminal draws
    it: a backspace moves left, a byte overwrites, CR goes to the start."""
    line = shown.rsplit(b"\n", 1)[-1]
    cells, col = [], 0
    for byte in line:
        if byte == 8:
            col = max(col - 1, 0)
        elif byte == 13:
            col = 0
        elif byte >= 32 or byte == 9:
            cells[col:col + 1] = [byte]
            col += 1
    return bytes(cells)


class DrawnLineSearcher:
    """A pexpect searcher that matches once the terminal's last line, as
    drawn_line() draws it, passes `test`; the match is everything read so
    far, so that later expectations look only at what comes after it."""
    eof_index = -1
    timeout_index = -1

    def __init__(self, terminal, test, what):
        self.terminal, self.test, self.what = terminal, test, what

    def __str__(self):
        return self.what

    def search(self, buffer, freshlen, searchwindowsize=None):
        if not self.test(drawn_line(self.terminal.shown())):
            return -1
        self.start, self.end, self.match = 0, len(buffer), buffer
        return 0


class Terminal(pexpect.spawn):
    """pexpect.spawn that keeps everything the terminal showed and, when an
    expectation times out or meets the end of output, adds the escaped end
    of that transcript to the exception (its type stays, so callers that
    catch pexpect.TIMEOUT or pexpect.EOF work as before)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.transcript = io.BytesIO()
        self.logfile_read = self.transcript

    def shown(self):
        """Everything korvat wrote to the terminal so far."""
        return self.transcript.getvalue()

    def _explained(self, error, what):
        tail = self.shown()[-TRANSCRIPT_TAIL:]
        return type(error)("%s\nexpected %s; the terminal showed (last %d bytes):\n%s"
                           % (error.value.splitlines()[0] if error.value else type(error).__name__,
                              what, len(tail), escaped(tail)))

    def expect_list(self, pattern_list, *args, **kwargs):
        try:
            return super().expect_list(pattern_list, *args, **kwargs)
        except (pexpect.TIMEOUT, pexpect.EOF) as error:
            what = [p if isinstance(p, int) else p.pattern for p in pattern_list]
            raise self._explained(error, repr(what)) from None

    def expect_exact(self, pattern_list, *args, **kwargs):
        try:
            return super().expect_exact(pattern_list, *args, **kwargs)
        except (pexpect.TIMEOUT, pexpect.EOF) as error:
            raise self._explained(error, repr(pattern_list)) from None

    def expect_drawn(self, test, what, timeout=-1):
        """Waits until the last line drawn passes `test` (`what` says what
        that is, for the message of a timeout)."""
        try:
            return Expecter(self, DrawnLineSearcher(self, test, what)).expect_loop(
                self.timeout if timeout == -1 else timeout)
        except (pexpect.TIMEOUT, pexpect.EOF) as error:
            raise self._explained(error, "%s; the last line reads %r"
                                  % (what, drawn_line(self.shown()))) from None


class Session:
    """korvat in a pty (`binary`, the one built by default). The prompt is
    the current directory followed by "$ ". `starter`: a program and its
    arguments that start korvat, instead of korvat itself."""

    def __init__(self, cwd=None, env=None, timeout=TIMEOUT, args=(), preexec_fn=default_signals,
                 starter=None, dimensions=(40, 1000), binary=KORVAT):
        """`dimensions`: the terminal's rows and columns."""
        self.cwd = os.path.realpath(cwd or os.getcwd())
        # pexpect splits a command given without arguments at its blanks
        command = binary if args else re.sub(r"([^\w/.,:+=@%-])", r"\\\1", binary)
        if starter:
            command, args = starter[0], starter[1:]
        self.child = Terminal(command, list(args), cwd=self.cwd,
                              env=env or base_env(), timeout=timeout,
                              dimensions=dimensions,
                              preexec_fn=preexec_fn)
        self.child.delaybeforesend = None
        self.expect_prompt()

    @property
    def prompt(self):
        return prompt_of(self.cwd)

    def expect_prompt(self, cwd=None):
        if cwd is not None:
            self.cwd = os.path.realpath(cwd)
        self.child.expect_exact(self.prompt)
        return self.child.before

    def expect_str(self, text):
        self.child.expect_exact(text.encode() if isinstance(text, str) else text)
        return self.child.before

    def send(self, data):
        self.child.send(data)

    def sendline(self, line):
        self.child.send(line + "\r")

    def run(self, line, cwd=None):
        """Send one line, wait for the next prompt, return what came between
        the echoed line and the prompt, with the pty's CR LF made LF."""
        self.sendline(line)
        self.child.expect_exact(line.encode() + b"\r\n")
        out = self.expect_prompt(cwd)
        return out.replace(b"\r\n", b"\n")

    def exit_status(self, line="exit"):
        """Send a line that ends korvat and return its exit status."""
        self.sendline(line)
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus

    def eof(self):
        """Ctrl-D on an empty line; returns korvat's exit status."""
        self.child.sendeof()
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus

    def screen_line(self):
        """The line the terminal shows last, as a dumb terminal draws it:
        a backspace moves left, a byte overwrites, CR goes to the start."""
        return drawn_line(self.child.shown())

    def expect_screen(self, line, what=None):
        """Waits until the line the terminal shows last (screen_line()) is
        `line`, or, when `line` is a function, until it is true of that line
        (`what` says what that line is, for the message of a timeout);
        returns the line. What was read by then counts as matched."""
        if callable(line):
            test, what = line, "the last line to be %s" % (what or "as wanted")
        else:
            want = line.encode() if isinstance(line, str) else line
            test, what = (lambda drawn: drawn == want), "the last line to read %r" % want
        self.child.expect_drawn(test, what)
        return self.screen_line()

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def run_piped(script, cwd=None, env=None, timeout=60, stdin_bytes=None, preexec_fn=None):
    """Run korvat with `script` on a pipe as standard input.
    Returns a CompletedProcess with bytes stdout and stderr."""
    data = stdin_bytes if stdin_bytes is not None else script.encode()

    def setup():
        default_signals()
        if preexec_fn:
            preexec_fn()
    return subprocess.run([KORVAT], input=data, cwd=cwd, env=env or base_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, preexec_fn=setup)


def strip_echo(stdout, cwd):
    """Drop the prompts and echoed lines that readline writes for piped input.
    Works for scripts whose prompt plus line stays within 80 columns."""
    prompt = prompt_of(cwd)
    out = []
    for line in stdout.split(b"\n"):
        while line.startswith(prompt):
            line = b""
        out.append(line)
    return b"\n".join(l for l in out if l != b"")


def read(path):
    """The bytes of a file."""
    with open(path, "rb") as f:
        return f.read()


def assert_files(test, directory, files):
    """Each name of `files` holds its bytes in `directory`; None: no such file."""
    for name, content in files.items():
        path = os.path.join(directory, name)
        if content is None:
            test.assertFalse(os.path.exists(path), name)
        else:
            test.assertEqual(read(path), content, name)


def fd_probe(pid, name):
    """A command line that lists into the file `name` the descriptors that
    korvat (process `pid`) holds while the line runs."""
    return "%s %d > %s\n" % (helper_command("list_fds"), pid, name)


def probed_fds(path):
    """The descriptors that an fd_probe line found, less the one that korvat
    held at that moment for the probe's own output file (it is closed right
    after the probe starts, so the listing may or may not catch it), and
    less the watch on its directory."""
    own = os.path.realpath(path)
    fds = []
    directory = None
    for line in read(path).decode(errors="replace").splitlines():
        name, arrow, target = line.partition(" -> ")
        if arrow and name == "cwd":
            directory = target
        elif arrow and target != own:
            fds.append((int(name.split()[-1]), target))
    return without_watch(fds, directory)


def fd_list(text):
    """Parse the output of the print_fds helper: the sorted descriptors."""
    m = re.search(rb"fds: ([0-9 ]*)", text)
    return [int(x) for x in m.group(1).split()] if m else None


def unread(fd):
    """Bytes still in the pipe behind `fd`."""
    buf = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
    return int.from_bytes(buf, "little")


def waits_in_read(pid):
    """Whether process `pid` is blocked in a read of descriptor 0."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == "0" and int(fields[1], 16) == 0


# A job-control parent for korvat in a terminal, as a shell that starts it
# in the foreground: korvat runs in a process group of its own that owns the
# terminal, so that Ctrl-C and Ctrl-Z reach it (a group without a parent in
# its session would not be stopped at all); or, started "background", as a
# shell's background job: in a group of its own, the terminal kept by the
# parent. The parent tells korvat's pid before korvat starts (so that the
# line comes before anything korvat writes), and when korvat stops (with
# the signal and the terminal's foreground group at that moment) or ends.
# On a stop it kills korvat ("kill": a stop is a failure), gives it the
# terminal back and continues it ("continue"), or leaves it stopped
# ("wait"). SIGUSR1 makes the parent take the terminal, SIGUSR2 gives it
# back to korvat's group and continues that group, as a shell's job control
# would (`fg`).
JOB_CONTROL_PARENT = r"""
import os, signal, sys
on_stop, start = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
told, tell = os.pipe()
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    if start == "foreground":
        os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.close(tell)
    os.read(told, 1)
    os.execv(sys.argv[3], sys.argv[3:])
os.setpgid(pid, pid)
def bring_back(*_):
    os.tcsetpgrp(0, pid)
    os.killpg(pid, signal.SIGCONT)
signal.signal(signal.SIGUSR1, lambda *_: os.tcsetpgrp(0, os.getpgrp()))
signal.signal(signal.SIGUSR2, bring_back)
print("korvat pid %d" % pid, flush=True)
os.close(tell)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        print("korvat ended %d" % os.waitstatus_to_exitcode(status), flush=True)
        break
    print("korvat stopped by %d, foreground %d" % (os.WSTOPSIG(status), os.tcgetpgrp(0)),
          flush=True)
    if on_stop == "kill":
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        break
    if on_stop == "continue":
        bring_back()
        print("korvat continued", flush=True)
"""


def under_job_control(args, on_stop, cwd=None, env=None, background=False, command=None):
    """korvat with `args` (or `command`, a program and its arguments that
    start korvat) under JOB_CONTROL_PARENT in a pty of its own: (the
    parent's pexpect child, the pid of its child, korvat or `command`)."""
    start = "background" if background else "foreground"
    parent = Terminal(sys.executable,
                      ["-c", JOB_CONTROL_PARENT, on_stop, start] + (command or [KORVAT] + list(args)),
                      cwd=cwd, env=env or base_env(), timeout=TIMEOUT, dimensions=(40, 1000))
    parent.delaybeforesend = None
    parent.expect(rb"korvat pid (\d+)")
    return parent, int(parent.match.group(1))
