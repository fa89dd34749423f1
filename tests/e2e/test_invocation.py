"""How korvat is started: the prompt mode, -c STRING, a script FILE, the
options, and what differs between the modes (prompts, transcript, exit's
text, standard input, signals)."""
import itertools
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from harness import (KORVAT, ROOT, TIMEOUT, OwnUser, TempDir, base_env, children,
                     default_signals, read, runs_as, state, under_job_control, until)

USAGE = b"usage: korvat [-l] [-c STRING [NAME [ARG...]] | FILE [ARG...]]\n"

# A script file in each case's folder: skipped #! line, a here-document from
# the file, a program that reads standard input (not the file), exit.
SCRIPT = b"#!/usr/bin/korvat\ncat << E\nbody $X\nE\ncat\nexit 5\necho not run\n"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(korvat VERSION ([0-9.]+)", f.read()).group(1)


def start(args, stdin, cwd, argv0=None, preexec_fn=default_signals, binary=KORVAT):
    return subprocess.run([argv0 or binary] + args, executable=binary, input=stdin, cwd=cwd,
                          env=base_env(X="x"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30, preexec_fn=preexec_fn)


class Invocation(unittest.TestCase):
    # arguments, standard input, standard output, standard error, status;
    # {cwd} is the folder korvat runs in, which holds the script s.kv and the
    # folder adir
    PROMPTED = b"{cwd}$ echo hi\nhi\n{cwd}$ exit 4\nexit\n"
    CASES = [
        # the prompt mode, whatever the login options
        ([], b"echo hi\nexit 4\n", PROMPTED, b"", 4),
        (["-l"], b"echo hi\nexit 4\n", PROMPTED, b"", 4),
        (["--login", "-i"], b"echo hi\nexit 4\n", PROMPTED, b"", 4),
        (["--"], b"echo hi\nexit 4\n", PROMPTED, b"", 4),
        # -c STRING: no prompt, no transcript, quiet exit, stdin left alone
        (["-c", "echo hi"], b"", b"hi\n", b"", 0),
        (["-c", "exit 3"], b"", b"", b"", 3),
        (["-c", "exit"], b"", b"", b"", 0),
        (["-c", "exit 1 2"], b"", b"", b"korvat: exit too many arguments", 1),
        (["-c", "cat << E\nhi $X\nE\necho after"], b"", b"hi x\nafter\n", b"", 0),
        (["-c", "tr a-z A-Z"], b"data\n", b"DATA\n", b"", 0),
        (["-c", "echo a | |\necho next $?"], b"",
         b"next 2\n", b"korvat: Pipe must be followed and preced by a command or redirection\n",
         0),
        (["-c", "cat << E | | wc\necho BODY-RAN\nE\necho after"], b"", b"after\n",
         b"korvat: Pipe must be followed and preced by a command or redirection\n", 0),
        (["-c", "nosuch"], b"", b"", b"korvat: nosuch: command not found\n", 127),
        (["-c", "echo $?", "name", "arg 1", "-x"], b"", b"0\n", b"", 0),
        (["-l", "-c", "echo -c"], b"", b"-c\n", b"", 0),
        (["-c", ""], b"echo not read\n", b"", b"", 0),
        # FILE: the same rules, lines from the file
        (["s.kv"], b"from stdin\n", b"body x\nfrom stdin\n", b"", 5),
        (["s.kv", "a", "b"], b"", b"body x\n", b"", 5),
        (["--", "s.kv"], b"", b"body x\n", b"", 5),
        (["missing.kv"], b"", b"", b"korvat: missing.kv: No such file or directory\n", 127),
        (["adir"], b"", b"", b"korvat: adir: Is a directory\n", 126),
        # options
        (["--version"], b"", b"korvat {version}\n", b"", 0),
        (["-x"], b"echo no\n", b"", b"korvat: -x: unknown option\n" + USAGE, 2),
        (["-il"], b"echo no\n", b"", b"korvat: -il: unknown option\n" + USAGE, 2),
        (["--login=yes"], b"", b"", b"korvat: --login=yes: unknown option\n" + USAGE, 2),
        (["-l", "-y", "s.kv"], b"", b"", b"korvat: -y: unknown option\n" + USAGE, 2),
        (["-c"], b"echo no\n", b"", b"korvat: -c: option requires an argument\n" + USAGE, 2),
    ]

    def test_each_way_of_starting_korvat(self):
        for args, stdin, stdout, stderr, status in self.CASES:
            with self.subTest(args=args), TempDir() as tmp:
                with open(os.path.join(tmp, "s.kv"), "wb") as f:
                    f.write(SCRIPT)
                os.mkdir(os.path.join(tmp, "adir"))
                done = start(args, stdin, tmp)
                fill = {"cwd": tmp, "version": project_version()}
                self.assertEqual(done.stdout, stdout.decode().format(**fill).encode())
                self.assertEqual(done.stderr, stderr)
                self.assertEqual(done.returncode, status)

    def test_help_is_the_usage_on_standard_output(self):
        done = start(["--help"], b"", "/")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith(USAGE), done.stdout)
        for word in (b"-c STRING", b"FILE", b"--login", b"--version"):
            self.assertIn(word, done.stdout)

    def test_a_login_shell_prompts(self):
        """login and su -l start the shell with a program name that begins
        with '-'."""
        with TempDir() as tmp:
            done = start([], b"echo hi\n", tmp, argv0="-korvat")
            self.assertEqual(done.stdout, ("%s$ echo hi\nhi\n%s$ " % (tmp, tmp)).encode())

    def test_an_executable_script_runs_through_its_first_line(self):
        with TempDir() as tmp:
            # the first line ends its program's path at a blank: the checkout
            # may be in a folder with one
            korvat = os.path.join(tmp, "korvat")
            os.symlink(KORVAT, korvat)
            path = os.path.join(tmp, "run-me")
            with open(path, "wb") as f:
                f.write(b"#!" + korvat.encode() + b"\necho ran $X\nexit 7\n")
            os.chmod(path, 0o755)
            done = subprocess.run([path, "ignored"], cwd=tmp, env=base_env(X="x"),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            self.assertEqual((done.stdout, done.stderr, done.returncode), (b"ran x\n", b"", 7))

    def test_an_unreadable_script(self):
        with OwnUser() as user, TempDir() as tmp, TempDir() as bindir:
            path = os.path.join(tmp, "secret.kv")
            with open(path, "wb") as f:
                f.write(b"echo no\n")
            os.chmod(path, 0o600)
            os.chmod(tmp, 0o755)
            binary = user.copy_of(KORVAT, bindir)

            def as_another_user():
                default_signals()
                user.become()
            done = start([path], b"", "/", preexec_fn=as_another_user, binary=binary)
            self.assertEqual((done.stdout, done.returncode), (b"", 126))
            self.assertEqual(done.stderr, ("korvat: %s: Permission denied\n" % path).encode())

    def test_a_script_reads_a_file_of_any_length_byte_for_byte(self):
        """A script file is read in blocks (it is korvat's alone), with lines
        longer than a block, no line feed at the end, and control bytes."""
        long_word = "w" * 200000
        text = "echo %s > long\necho 'a\tb\rc\x01' > ctl\necho last > last" % long_word
        with TempDir() as tmp:
            with open(os.path.join(tmp, "s.kv"), "w") as f:
                f.write(text)
            done = start(["s.kv"], b"", tmp)
            self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", b"", 0))
            self.assertEqual(read(os.path.join(tmp, "long")), long_word.encode() + b"\n")
            self.assertEqual(read(os.path.join(tmp, "ctl")), b"a\tb\rc\x01\n")
            self.assertEqual(read(os.path.join(tmp, "last")), b"last\n")


class TheLastCommandInPlace(unittest.TestCase):
    """The last command of a -c string, when it is one program with nothing
    after it to run, is run by korvat's own process: its redirections
    applied, its status korvat's, a signal that kills it seen by the caller.
    Any other last line runs in a child as before. Each program shows the
    process that runs it: pid={korvat} is korvat's own, pid={child} another."""
    SHOW = "sh -c 'echo pid=$$'"
    READ = "sh -c 'echo pid=$$; cat'"
    # what, the string, standard input, standard output, standard error,
    # status, and a file with what it must hold afterwards
    CASES = [
        ("a program", SHOW, b"", "pid={korvat}\n", b"", 0, None),
        ("< and >", READ + " < in > out", b"", "", b"", 0, ("out", "pid={korvat}\nfrom in\n")),
        (">>", SHOW + " >> out", b"", "", b"", 0, ("out", "old\npid={korvat}\n")),
        ("after other lines, with their environment",
         "false\necho first\nexport KV_IN=x\nsh -c 'echo pid=$$ $KV_IN; exit 3'", b"",
         "first\npid={korvat} x\n", b"", 3, None),
        ("blank and empty lines after it", SHOW + "\n\n   \n\n", b"", "pid={korvat}\n", b"", 0,
         None),
        ("standard input passed through", READ, b"data\n", "pid={korvat}\ndata\n", b"", 0, None),
        ("a builtin after it", SHOW + "\necho done", b"", "pid={child}\ndone\n", b"", 0, None),
        ("a pipeline", SHOW + " | cat", b"", "pid={child}\n", b"", 0, None),
        ("a here-document", READ + " << E\nbody\nE", b"", "pid={child}\nbody\n", b"", 0, None),
        ("a here-document without its body", READ + " << E", b"", "pid={child}\n", b"", 0, None),
        ("not found", "nosuch", b"", "", b"korvat: nosuch: command not found\n", 127, None),
        ("no program in the file", "./bad", b"", "", b"korvat: ./bad: Exec format error\n",
         126, None),
        ("a directory", "/", b"", "", b"korvat: permission denied: /\n", 126, None),
        ("killed by SIGTERM", "sh -c 'kill -TERM $$'", b"", "", b"", -signal.SIGTERM, None),
        ("killed by SIGSEGV", "sh -c 'kill -SEGV $$'", b"", "", b"", -signal.SIGSEGV, None),
        ("killed, with a line after it", "sh -c 'kill -TERM $$'\necho $?", b"", "143\n", b"",
         0, None),
    ]

    def test_the_last_program_of_a_string_is_korvat_itself(self):
        def no_core():
            default_signals()
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for what, text, stdin, stdout, stderr, status, file in self.CASES:
            with self.subTest(what), TempDir() as tmp:
                with open(os.path.join(tmp, "in"), "w") as f:
                    f.write("from in\n")
                with open(os.path.join(tmp, "out"), "w") as f:
                    f.write("old\n")
                with open(os.path.join(tmp, "bad"), "w") as f:
                    f.write("not a program\n")
                os.chmod(os.path.join(tmp, "bad"), 0o755)
                proc = subprocess.Popen([KORVAT, "-c", text], cwd=tmp, env=base_env(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=no_core)
                out, err = proc.communicate(stdin, timeout=30)

                def who(match):
                    return b"pid={korvat}" if int(match.group(1)) == proc.pid else b"pid={child}"
                self.assertEqual(re.sub(rb"pid=(\d+)", who, out), stdout.encode())
                self.assertEqual((err, proc.returncode), (stderr, status))
                if file:
                    shown = re.sub(rb"pid=(\d+)", who, read(os.path.join(tmp, file[0])))
                    self.assertEqual(shown, file[1].encode())


def syscall_of(pid):
    """The number of the system call process `pid` is in, as /proc shows it."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0]
    except (FileNotFoundError, IndexError):
        return None


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except FileNotFoundError:
        return None


def until_korvat_ends(args, cwd, env=None, preexec_fn=default_signals, binary=KORVAT):
    """korvat's status, standard output and standard error once korvat itself
    has ended (not its programs, which may hold a pipe to its output)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([binary] + args, cwd=cwd, env=env or base_env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=preexec_fn)
        try:
            status = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


class ScriptLines(unittest.TestCase):
    """What a script's lines leave: a blank line leaves the status as it
    was; the script ends after the programs it started."""

    def test_a_blank_line_leaves_the_status_alone_in_a_script(self):
        """In -c and FILE a blank or empty line is passed over, so a script
        that ends with one ends with the status of its last command; the
        prompt mode rejects it with 2, piped input too."""
        # mode, text, status, what `echo $? > code` wrote (None: not asked)
        cases = [("-c", "true\n\n", 0, None),
                 ("-c", "false\n\n", 1, None),
                 ("-c", "   ", 0, None),
                 ("-c", "false\n   \necho $? > code", 0, b"1\n"),
                 ("FILE", "false\n\n", 1, None),
                 ("FILE", "sh -c 'exit 4'\n  \n\necho $? > code\n\n", 0, b"4\n"),
                 ("prompt", "false\n\n", 2, None),
                 ("prompt", "false\n   \necho $? > code\n", 0, b"2\n")]
        for mode, text, status, code in cases:
            with self.subTest(mode=mode, text=text), TempDir() as tmp:
                with open(os.path.join(tmp, "s.kv"), "w") as f:
                    f.write(text)
                args = {"-c": ["-c", text], "FILE": ["s.kv"], "prompt": []}[mode]
                done = start(args, text.encode() if mode == "prompt" else b"", tmp)
                self.assertEqual((done.stderr, done.returncode), (b"", status))
                if code is not None:
                    self.assertEqual(read(os.path.join(tmp, "code")), code)

    def test_a_script_ends_after_the_programs_it_started(self):
        """exit in a pipeline ends a script only once the programs that the
        line started have ended, with exit's status; korvat closes its own
        ends of the line's pipes first, so that a program that writes into
        exit's pipe ends. The prompt mode stops at once."""
        late = 'sh -c "sleep 1; echo late > late.txt" | exit 3'
        for mode, args in (("-c", ["-c", late]), ("FILE", ["s.kv"])):
            with self.subTest(mode), TempDir() as tmp:
                with open(os.path.join(tmp, "s.kv"), "w") as f:
                    f.write(late + "\necho not run\n")
                self.assertEqual(until_korvat_ends(args, tmp), (3, b"", b""))
                self.assertEqual(read(os.path.join(tmp, "late.txt")), b"late\n")
        with TempDir() as tmp:
            self.assertEqual(until_korvat_ends(["-c", "yes | exit 4"], tmp), (4, b"", b""))
            # at the prompt, a program still held up does not hold korvat
            os.mkfifo(os.path.join(tmp, "fifo"))
            proc = subprocess.Popen([KORVAT], cwd=tmp, env=base_env(), stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    preexec_fn=default_signals)
            proc.stdin.write(b'sh -c "cat fifo > got" | exit 5\n')
            proc.stdin.close()
            try:
                self.assertEqual(proc.wait(timeout=30), 5)
            finally:
                with open(os.path.join(tmp, "fifo"), "w") as f:
                    f.write("released\n")

    def test_a_script_stopped_by_a_refused_pipe_waits_for_what_started(self):
        """A pipe refused partway through a pipeline stops a script with 1,
        once the program already started has ended."""
        def few_descriptors():
            default_signals()
            # 0, 1, 2, six opens of in and the first pipe: no room for the
            # second (the sh that writes late.txt needs descriptor 10)
            resource.setrlimit(resource.RLIMIT_NOFILE, (11, 11))
        with TempDir() as tmp:
            open(os.path.join(tmp, "in"), "w").close()
            line = 'sh -c "sleep 1; echo late > late.txt"' + " | cat < in" * 6
            self.assertEqual(until_korvat_ends(["-c", line], tmp, None, few_descriptors),
                             (1, b"", b"korvat: pipe: Too many open files\n"))
            self.assertEqual(read(os.path.join(tmp, "late.txt")), b"late\n")

    def test_a_script_stopped_by_a_refused_process_waits_for_what_started(self):
        """A process refused partway through a pipeline stops a script with
        1, once the program already started has ended."""
        env = base_env()
        # the leak checker needs a thread of its own, which the limit refuses
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        # korvat runs as a user of its own, whose processes no other counts
        with OwnUser() as user, TempDir() as tmp, TempDir() as bindir:
            def one_child():
                default_signals()
                os.setgroups([])
                os.setgid(user.uid)
                # korvat itself and one child; the second child is refused
                resource.setrlimit(resource.RLIMIT_NPROC, (2, 2))
                os.setuid(user.uid)
            binary = user.copy_of(KORVAT, bindir)
            self.assertEqual(until_korvat_ends(["-c", "sleep 1 | /bin/true"], tmp, env, one_child,
                                               binary),
                             (1, b"", b"korvat: fork: Resource temporarily unavailable\n"))
            # the sleep ended before korvat did
            self.assertFalse(runs_as(user.uid))


class ScriptSignals(unittest.TestCase):
    """A script keeps the signal dispositions it was started with: Ctrl-C
    ends it with its program, Ctrl-Z stops them together; SIGPIPE stays a
    write error."""

    def start(self, args, env=None, cwd=None):
        return under_job_control(args, "continue", cwd=cwd, env=env)[0]

    def test_ctrl_c_ends_the_script_and_its_program(self):
        child = self.start(["-c", "echo started\nsleep 5\necho not reached"])
        try:
            child.expect_exact(b"started")
            child.send("\x03")
            child.expect(rb"korvat ended (-?\d+)")
            self.assertEqual(int(child.match.group(1)), -signal.SIGINT)
            self.assertNotIn(b"not reached", child.before)
        finally:
            child.close(force=True)

    def test_ctrl_z_stops_the_script_with_its_program(self):
        child = self.start(["-c", "echo started\nsleep 1\necho resumed $?"])
        try:
            child.expect_exact(b"started")
            child.send("\x1a")
            child.expect_exact(b"korvat stopped")
            child.expect_exact(b"korvat continued")
            child.expect_exact(b"resumed 0")
            child.expect_exact(b"korvat ended 0")
        finally:
            child.close(force=True)

    def test_ctrl_z_never_stops_a_child_before_its_program(self):
        """A Ctrl-Z that reaches a child before its program runs must not
        stop it there: korvat sleeps until the child's exec, so neither
        would ever go on. Here most of the script's time is spent in such
        children: each copies a large environment into an exec that then
        fails (a file with no program in it). Every Ctrl-Z stops korvat
        and the script goes on when continued."""
        big = {"KV_BIG%d" % i: "x" * 120000 for i in range(12)}
        with TempDir() as tmp:
            with open(os.path.join(tmp, "bad"), "w") as f:
                f.write("not a program\n")
            os.chmod(os.path.join(tmp, "bad"), 0o755)
            child = self.start(["-c", "./bad\n" * 2000 + "echo done"], env=base_env(**big),
                               cwd=tmp)
            try:
                child.expect_exact(b"Exec format error")
                for _ in range(20):
                    child.send("\x1a")
                    child.expect_exact(b"korvat stopped")
                    child.expect_exact(b"korvat continued")
                child.expect_exact(b"done", timeout=60)
                child.expect(rb"korvat ended (-?\d+)")
                self.assertEqual(int(child.match.group(1)), 0)
            finally:
                child.close(force=True)

    def test_a_stop_before_the_exec_goes_to_the_program(self):
        """A Ctrl-Z that reaches a script's child after it was made and
        before it has caught the stop signals is held off and handed to
        the program: the child must never stop while it is still korvat,
        which sleeps until the child's exec (neither would go on). strace
        holds the child in that moment, in the dup2 of its redirection, for
        the test to send the signal there, and lets go of it at its exec, so
        that the program's stop is a plain one."""
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed (Debian package strace)")
        with TempDir() as tmp:
            command = [strace, "-f", "-b", "execve", "-qq", "-o", "/dev/null", "-e", "trace=dup2",
                       "-e", "inject=dup2:delay_enter=1000000:when=1",
                       KORVAT, "-c", "/bin/sh -c 'echo ran > ran' > out\nexit"]
            env = base_env()
            # the leak checker cannot run under a tracer
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            def own_group():
                # a group of its own for the cleanup's kill, in the test's
                # session: in a session of its own the group would be
                # orphaned, and the system would drop the stop signals
                default_signals()
                os.setpgid(0, 0)
            proc = subprocess.Popen(command, cwd=tmp, env=env, preexec_fn=own_group)
            try:
                korvat = until("korvat under strace", lambda: children(proc.pid))[0]
                child = until("korvat's child", lambda: children(korvat))[0]
                until("the child in its held dup2", lambda: syscall_of(child) == "33")
                os.kill(child, signal.SIGTSTP)
                # the stop was handed to the program: it stopped at its start,
                # before it did anything
                until("the child to be its program, stopped",
                      lambda: exe_of(child) not in (None, os.path.realpath(KORVAT))
                      and state(child) == "T")
                self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))
                os.kill(child, signal.SIGCONT)
                self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
                self.assertEqual(read(os.path.join(tmp, "ran")), b"ran\n")
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()

    def test_korvat_catches_and_ignores_only_what_a_script_needs(self):
        from test_execution import signal_sets
        from test_signals import wait_for_child

        def nohup_intr():
            default_signals()
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        def chld_ignored_and_blocked():
            default_signals()
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGUSR1})
        with TempDir() as tmp:
            # how korvat is started; what its program ignores and blocks
            # a child, and korvat itself as the last program
            texts = ("cat /proc/self/status > child\nexit 0", "cat /proc/self/status > child")
            for (started, ignored, blocked), text in itertools.product(
                    ((default_signals, set(), set()),
                     (nohup_intr, {signal.SIGINT}, set()),
                     (chld_ignored_and_blocked, set(), {signal.SIGUSR1})), texts):
                with self.subTest(start=started.__name__, text=text):
                    done = subprocess.run(
                        [KORVAT, "-c", text], cwd=tmp,
                        env=base_env(), preexec_fn=started, timeout=30,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    child = signal_sets(read(os.path.join(tmp, "child")).decode())
                    self.assertEqual(child["SigIgn"], ignored)
                    self.assertEqual(child["SigCgt"], set())
                    self.assertEqual(child["SigBlk"], blocked)
            # a sanitizer build would catch SIGSEGV, SIGBUS and SIGFPE for its
            # reports; korvat itself catches none of them
            env = base_env()
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "")
                                   + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0")
            proc = subprocess.Popen([KORVAT, "-c", "sleep 5\nexit"], env=env,
                                    preexec_fn=default_signals)
            try:
                # korvat has set itself up once its program runs
                wait_for_child(proc.pid, "sleep")
                sets = signal_sets(read("/proc/%d/status" % proc.pid).decode())
                self.assertEqual(sets["SigIgn"], {signal.SIGPIPE, signal.SIGXFSZ})
                self.assertEqual(sets["SigCgt"], set())
            finally:
                proc.kill()
                proc.wait()

    def test_started_with_the_end_of_a_child_ignored_statuses_are_kept(self):
        """Ignored, the end of a child would make the system reap korvat's
        children itself and every wait fail: korvat sets it to its default."""
        def chld_ignored():
            default_signals()
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        text = 'false\necho $?\nsh -c "exit 7"\necho $?\nsleep 0 | sh -c "exit 6"\necho $?\n'
        with TempDir() as tmp:
            with open(os.path.join(tmp, "s.kv"), "w") as f:
                f.write(text + 'sh -c "exit 5"\n')
            for mode, args, stdin in (("-c", ["-c", text + 'sh -c "exit 5"'], b""),
                                      ("FILE", ["s.kv"], b""),
                                      ("prompt", [], (text + "exit 5\n").encode())):
                with self.subTest(mode):
                    done = subprocess.run([KORVAT] + args, input=stdin, cwd=tmp,
                                          env=base_env(), preexec_fn=chld_ignored, timeout=30,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(done.stderr, b"")
                    self.assertEqual(re.findall(rb"^\d+$", done.stdout, re.M), [b"1", b"7", b"6"])
                    self.assertEqual(done.returncode, 5)

    def test_a_broken_pipe_is_a_write_error_and_a_killed_program_128_plus(self):
        r, w = os.pipe()
        os.close(r)
        try:
            with TempDir() as tmp:
                done = subprocess.run(
                    [KORVAT, "-c", "echo lost\n" + sys.executable +
                     " -c 'import os; os.kill(os.getpid(), 9)'\necho $? > code"],
                    cwd=tmp, stdout=w, stderr=subprocess.PIPE, env=base_env(), timeout=30,
                    preexec_fn=default_signals)
                self.assertEqual(read(os.path.join(tmp, "code")), b"137\n")
        finally:
            os.close(w)
        self.assertEqual(done.stderr, b"korvat: echo: write error: Broken pipe\n")


if __name__ == "__main__":
    unittest.main()
