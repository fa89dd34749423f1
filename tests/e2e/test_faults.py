"""Fault injection end to end: descriptors exhausted, process creation
refused, allocations failing one by one, standard output closed and a full
device as a redirection target. Whatever fails, korvat must not crash, hang
or trip a sanitizer, and must stop or go on the way its failure rules say."""
import concurrent.futures
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (KORVAT, OwnUser, Session, TempDir, assert_files, base_env, fd_probe,
                     probed_fds, read, unread, waits_in_read)

SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"LeakSanitizer")
MALLOC_FAILED = b"korvat: malloc failed"


def run_script(script, cwd, env=None, preexec_fn=None, stdout=subprocess.PIPE, timeout=60,
               binary=KORVAT):
    """korvat on a piped script. The script is a function of korvat's own
    process id (for lines that look at /proc/<pid>/fd), or a plain string."""
    proc = subprocess.Popen([binary], cwd=cwd, env=env or base_env(), stdin=subprocess.PIPE,
                            stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    text = script(proc.pid) if callable(script) else script
    try:
        out, err = proc.communicate(text.encode(), timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("korvat hung on:\n" + text)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def assert_sound(test, res, what):
    """No death by a signal, no sanitizer report."""
    test.assertGreaterEqual(res.returncode, 0, (what, res.stderr))
    for mark in SANITIZER_MARKS:
        test.assertNotIn(mark, res.stderr, what)


class DescriptorsExhausted(unittest.TestCase):
    LIMIT = 16

    def test_a_pipeline_longer_than_the_descriptor_limit_allows(self):
        """Every stage holds its input file open from the parse until its
        turn, so some length of pipeline leaves no room for a pipe: korvat
        then stops with the system's reason and status 1. Longer pipelines
        fail their redirection instead, shorter ones run; after both korvat
        holds nothing but 0, 1 and 2."""
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))

        seen = set()
        for stages in range(1, self.LIMIT):
            with self.subTest(stages=stages), TempDir() as tmp:
                with open(os.path.join(tmp, "f"), "w") as f:
                    f.write("data\n")
                line = " | ".join(["cat < f"] * stages) + " > out\n"
                res = run_script(lambda pid: "true\n" + line + fd_probe(pid, "fds")
                                 + "echo after > after\n", tmp, preexec_fn=limit)
                assert_sound(self, res, stages)
                went_on = os.path.exists(os.path.join(tmp, "after"))
                if not went_on:
                    # the failed pipe: named, and 1 where true left 0
                    self.assertEqual(res.stderr, b"korvat: pipe: Too many open files\n", stages)
                    self.assertEqual(res.returncode, 1, stages)
                    seen.add("pipe failed")
                    continue
                self.assertEqual(probed_fds(os.path.join(tmp, "fds")), [0, 1, 2], stages)
                self.assertEqual(res.returncode, 0, stages)
                if res.stderr == b"":
                    self.assertEqual(read(os.path.join(tmp, "out")), b"data\n", stages)
                    seen.add("ran")
                else:
                    self.assertIn(res.stderr, (b"korvat: f: No such file or directory\n",
                                               b"korvat: out: Permission denied\n"), stages)
                    seen.add("redirection failed")
        self.assertEqual(seen, {"ran", "pipe failed", "redirection failed"})


class ProcessCreationRefused(unittest.TestCase):
    def test_a_refused_fork_stops_the_interpreter(self):
        env = base_env()
        # the leak checker needs a thread of its own, which the limit refuses
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        # korvat runs as a user of its own, which no other process counts
        # against the limit
        with OwnUser() as user, TempDir() as tmp, TempDir() as bindir:
            def as_own_user():
                os.setgroups([])
                os.setgid(user.uid)
                # korvat itself and one child; the second child is refused
                resource.setrlimit(resource.RLIMIT_NPROC, (2, 2))
                os.setuid(user.uid)

            os.chmod(tmp, 0o777)
            binary = user.copy_of(KORVAT, bindir)
            script = ("/bin/true\necho $? > one\ntrue\n"
                      "sleep 1 | /bin/true\necho after > after\n")
            res = run_script(script, tmp, env=env, preexec_fn=as_own_user, binary=binary)
            assert_sound(self, res, script)
            self.assertEqual(read(os.path.join(tmp, "one")), b"0\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "after")))
            self.assertEqual(res.stderr, b"korvat: fork: Resource temporarily unavailable\n")
            self.assertEqual(res.returncode, 1)


class StandardOutputClosed(unittest.TestCase):
    def test_korvat_started_with_descriptor_1_closed(self):
        """Prompts and echo output are lost, and nothing that korvat opens
        for itself may take descriptor 1's place."""
        with TempDir() as tmp:
            script = lambda pid: ("echo hi > f\necho later\ncat << E > h\nbody\nE\nkv_nosuch\n"
                                  "/bin/echo prog > g\necho x | cat > p\n"
                                  + fd_probe(pid, "fds") + "echo end >> f\n")
            res = run_script(script, tmp, preexec_fn=lambda: os.close(1), stdout=None)
            assert_sound(self, res, "stdout closed")
            self.assertEqual(res.stderr, b"korvat: kv_nosuch: command not found\n")
            self.assertEqual(res.returncode, 0)
            self.assertEqual(read(os.path.join(tmp, "f")), b"hi\nend\n")
            self.assertEqual(read(os.path.join(tmp, "h")), b"body\n")
            self.assertEqual(read(os.path.join(tmp, "g")), b"prog\n")
            self.assertEqual(read(os.path.join(tmp, "p")), b"x\n")
            self.assertNotIn(3, probed_fds(os.path.join(tmp, "fds")))


class FullDevice(unittest.TestCase):
    def test_dev_full_as_a_redirection_target(self):
        """The probe's empty write already fails on /dev/full: the message of
        an unusable target, exit code 1, and the next line runs."""
        targets = ["echo hi > /dev/full", "export >> /dev/full", "env | cat > /dev/full",
                   "cat << E > /dev/full\nbody\nE", "pwd > /dev/full | cat"]
        with TempDir() as tmp:
            script = "".join(t + "\necho $? >> codes\n" for t in targets)
            res = run_script(script, tmp)
            assert_sound(self, res, script)
            self.assertEqual(res.stderr, b"korvat: /dev/full: Permission denied\n" * len(targets))
            self.assertEqual(read(os.path.join(tmp, "codes")), b"1\n" * len(targets))
            self.assertEqual(res.returncode, 0)

    def test_dev_full_as_korvat_standard_output(self):
        """echo's output cannot be written: it fails (BuiltinOutputUnwritable
        has the messages); programs report their own failures (cat and echo
        give 1), and every line runs."""
        with TempDir() as tmp, open("/dev/full", "wb") as full:
            script = ("echo hi\necho $? > a\nexport\nenv | cat\necho $? >> a\n"
                      "cat << E\nbody\nE\n/bin/echo x\necho $? >> a\n")
            res = run_script(script, tmp, stdout=full)
            assert_sound(self, res, script)
            self.assertEqual(read(os.path.join(tmp, "a")), b"1\n1\n1\n")
            self.assertEqual(res.returncode, 0)


def faults_binary():
    """korvat_faults of the build under test: KORVAT_FAULTS_BIN (CTest sets
    it), else the one beside KORVAT; None when there is none."""
    given = os.environ.get("KORVAT_FAULTS_BIN")
    if given:
        return given
    beside = os.path.join(os.path.dirname(KORVAT), "korvat_faults")
    return beside if os.path.exists(beside) else None


# Units of the sweep script: commands (a line, or a line and its
# here-document) and the file that shows their effect.
# Each unit leaves the state as it found it (the directory, the variables
# that later units read), so that when one fails, the later ones must still
# give their normal result.
UNITS = [
    (["echo \"a  b\" 'c' $KV_HOME > o01"], "o01"),
    (["cat < in.txt | tr a-z A-Z | cat > o02"], "o02"),
    (["cat << END | wc -c > o03\nx $KV_HOME 'y' \"$KV_HOME\"\nEND"], "o03"),
    (["export KV_A=abc KV_B | printenv KV_A > o04", "unset KV_A KV_B"], "o04"),
    (["env | grep -c ^KV_HOME= > o05"], "o05"),
    (["cd sub | pwd > o06 | cd .."], "o06"),
    (["kv_nosuch | echo nf > o07"], "o07"),
    (["/bin/false", "echo $? > o08"], "o08"),
    (["echo syntax | | x", "echo $? > o09"], "o09"),
    (["echo x >> o10 > o10 < in.txt"], "o10"),
    (["export | grep -c KV_ > o11"], "o11"),
    (["cat < in.txt | echo $KV_HOME$KV_HOME | cat > o12"], "o12"),
    (["echo end > o13"], "o13"),
]
FINAL = "exit 7"


class AllocationFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.binary = faults_binary()
        if cls.binary is None:
            raise unittest.SkipTest("no korvat_faults: build the target korvat_faults "
                                    "or give its path in KORVAT_FAULTS_BIN")

    def run_faults(self, fail, log=False, probe=False):
        tmp = tempfile.mkdtemp(prefix="korvat-faults-")
        try:
            os.mkdir(os.path.join(tmp, "sub"))
            with open(os.path.join(tmp, "in.txt"), "w") as f:
                f.write("hello world\n")
            # every run has the same environment but for the digits of the
            # failing allocation: how many allocations korvat makes follows
            # the number and the size of its variables
            env = base_env(KV_HOME="/home/kv", KORVAT_ALLOC_FAIL="%08d" % fail,
                           KORVAT_ALLOC_LOG=os.path.join(tmp, "count"))
            env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0"
            # the probe notes the exit code that every command leaves
            end = "\necho $? >> codes\n" if probe else "\n"
            script = "".join(c + end for commands, _ in UNITS for c in commands) + FINAL + "\n"
            try:
                res = subprocess.run([self.binary], input=script.encode(), cwd=tmp, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            except subprocess.TimeoutExpired:
                return fail, None, None, None, None
            outs = {}
            for _, name in UNITS:
                path = os.path.join(tmp, name)
                if os.path.exists(path):
                    outs[name] = read(path).replace(tmp.encode(), b"<tmp>")
            if probe:
                outs["codes"] = read(os.path.join(tmp, "codes"))
            if log:
                outs["count"] = read(os.path.join(tmp, "count"))
            return fail, res.returncode, res.stdout, res.stderr, outs
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_every_allocation_failing_in_turn(self):
        """The n-th allocation fails, for every n that the script makes. Each
        run gives the normal result; or it reports "korvat: malloc failed"
        (on standard error; on standard output for the exit-code text) and
        either goes on, every later unit giving its normal result, or stops
        (with status 1 when commands were running). Only start-up stops
        silently, with status 1 and nothing run."""
        _, status, _, normal_err, normal = self.run_faults(0, log=True)
        self.assertEqual(status, 7, normal_err)
        counts = normal.pop("count")
        self.assertEqual(len(normal), len(UNITS))
        total = max(int(entry.split()[1]) for entry in counts.split(b"\n") if entry)
        _, _, _, _, probed = self.run_faults(0, probe=True)
        # the exit codes before and during each unit
        codes = [int(c) for c in probed["codes"].split()]
        around, k, before = [], 0, 0
        for commands, _ in UNITS:
            around.append({before} | set(codes[k:k + len(commands)]))
            k += len(commands)
            before = codes[k - 1]
        names = [name for _, name in UNITS]
        # whatever fails, no body line is ever read as a command line: the
        # messages are those of a normal run
        normal_errors = set(normal_err.split(b"\n"))
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            runs = list(pool.map(self.run_faults, range(1, total + 2)))
        kinds = set()
        for fail, status, out, err, outs in runs:
            with self.subTest(allocation=fail):
                what = "allocation %d of %d" % (fail, total)
                self.assertIsNotNone(status, what + ": hung")
                self.assertGreaterEqual(status, 0, (what, err))
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, err, what)
                for line in err.split(b"\n"):
                    self.assertTrue(line in normal_errors or line == MALLOC_FAILED, (what, err))
                reported = MALLOC_FAILED in err or MALLOC_FAILED in out
                first = next((k for k, n in enumerate(names) if outs.get(n) != normal[n]), None)
                if first is None:
                    # all ran: what failed was reported (at start-up; or at the
                    # end of the last unit, which then stops with its code, or
                    # with 1 while its command ran; or in the final exit)
                    self.assertIn(status, {7, before, 1} if reported else {7}, (what, err))
                    kinds.add("normal" if not reported else "went on")
                    continue
                later = names[first + 1:]
                if any(n in outs for n in later):
                    # it went on: the failed unit was reported, the rest is intact
                    self.assertTrue(reported, (what, err))
                    self.assertEqual([outs.get(n) for n in later], [normal[n] for n in later], what)
                    kinds.add("went on")
                elif reported:
                    # 1 when commands were running, else the code of the moment;
                    # after the last unit, the final exit may still have run
                    codes_here = around[first] | {1} | ({7} if not later else set())
                    self.assertIn(status, codes_here, (what, err))
                    kinds.add("stopped with the message")
                elif first == 0 and not outs and status == 1:
                    kinds.add("start-up failed")
                else:
                    self.fail("stopped silently: %s, status %s, %r" % (what, status, err))
        self.assertEqual(kinds, {"normal", "went on", "stopped with the message",
                                 "start-up failed"})


class EmptyCommandName(unittest.TestCase):
    """An empty command name names no program: it is reported and counted
    like any name that is not found, never looked up as a PATH directory."""

    # a line with the name, and the $? that it leaves
    SHAPES = [("{}", b"127\n"), ("{} x y", b"127\n"), ("echo a > a | {} | echo b > b", b"127\n"),
              ("{} | cat > c", b"0\n"), ("< in {} > o", b"127\n")]

    def outcome(self, name, shape):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "in"), "w") as f:
                f.write("text\n")
            script = shape.format(name) + "\necho $? > st\n"
            res = run_script(script, tmp)
            assert_sound(self, res, script)
            files = {n: read(os.path.join(tmp, n)) for n in sorted(os.listdir(tmp))}
            return res.stderr, res.returncode, files

    def test_an_empty_name_is_a_name_not_found(self):
        for shape, code in self.SHAPES:
            with self.subTest(shape):
                err, status, files = self.outcome('""', shape)
                self.assertEqual(err, b"korvat: : command not found\n")
                self.assertEqual(files["st"], code)
                self.assertEqual(status, 0)
                other_err, other_status, other_files = self.outcome("kv_nosuch", shape)
                self.assertEqual(other_err, b"korvat: kv_nosuch: command not found\n")
                self.assertEqual((status, files), (other_status, other_files))


class BuiltinOutputUnwritable(unittest.TestCase):
    """A builtin whose output cannot be written says so on descriptor 2,
    "korvat: NAME: write error: " and the system's reason, and fails with 1;
    korvat goes on. What korvat writes for itself (prompts, the transcript,
    exit's line) stays quiet."""

    FULL = b": write error: No space left on device\n"
    ROWS = [
        # line, its message, its exit code
        ("echo hi", b"korvat: echo" + FULL, 1),
        ("pwd", b"korvat: pwd" + FULL, 1),
        ("export", b"korvat: export" + FULL, 1),
        ("env", b"korvat: env" + FULL, 1),
        ("unset 1A", b"korvat: unset" + FULL, 1),
        ("echo -n", b"", 0),
        ("export A=1", b"", 0),
        ("unset A", b"", 0),
        ("cd .", b"", 0),
    ]

    def test_builtins_writing_to_a_full_device(self):
        env = base_env()
        for k in range(300):
            env["KV_FILL_%03d" % k] = "v" * 200  # listings of many pieces
        with TempDir() as tmp, open("/dev/full", "wb") as full:
            script = "".join(line + "\necho $? >> codes\n" for line, _, _ in self.ROWS)
            res = run_script(script, tmp, env=env, stdout=full)
            assert_sound(self, res, script)
            self.assertEqual(res.stderr, b"".join(err for _, err, _ in self.ROWS))
            self.assertEqual(read(os.path.join(tmp, "codes")),
                             b"".join(b"%d\n" % code for _, _, code in self.ROWS))
            self.assertEqual(res.returncode, 0)

    def test_exit_and_a_builtin_inside_a_pipeline(self):
        """A builtin that feeds a pipe writes into korvat's capture, which
        takes it; exit's own line is korvat's, not the builtin's output."""
        with TempDir() as tmp, open("/dev/full", "wb") as full:
            res = run_script("echo hi | wc -c > count\necho $? > code\nexit 7\n", tmp,
                             stdout=full)
            assert_sound(self, res, "exit")
            self.assertEqual(res.stderr, b"")
            self.assertEqual(read(os.path.join(tmp, "count")).strip(), b"3")
            self.assertEqual(read(os.path.join(tmp, "code")), b"0\n")
            self.assertEqual(res.returncode, 7)


class LongCurrentDirectory(unittest.TestCase):
    """A current directory whose name is longer than 4 KB, which only
    relative steps can reach: the prompt shows it, pwd prints it whole, and
    cd goes on below it."""

    def setUp(self):
        self.saved = os.open(".", os.O_RDONLY | os.O_CLOEXEC)
        self.top = os.path.realpath(tempfile.mkdtemp(prefix="korvat-e2e-deep-"))
        os.chdir(self.top)
        while len(os.getcwd()) < 9000:
            os.mkdir("d" * 200)
            os.chdir("d" * 200)
        os.mkdir("sub")
        self.deep = os.getcwd()

    def tearDown(self):
        os.fchdir(self.saved)
        os.close(self.saved)
        shutil.rmtree(self.top)

    def test_prompt_pwd_and_cd_in_a_deep_directory(self):
        # korvat starts in the deep directory: the test's own, inherited
        res = run_script("pwd > out\ncd sub\npwd >> ../out\necho $? >> ../out\n"
                         "cd ..\npwd >> out\n", None)
        assert_sound(self, res, "deep")
        self.assertEqual(res.stderr, b"")
        self.assertEqual(res.returncode, 0)
        deep = self.deep.encode()
        with open("out", "rb") as f:
            self.assertEqual(f.read(), deep + b"\n" + deep + b"/sub\n0\n" + deep + b"\n")
        # the prompt: the directory (of which a line editor may show the end
        # only) and "$ ", last after end of input
        self.assertTrue(res.stdout.endswith(deep[-40:] + b"$ "), res.stdout[-200:])
        self.assertIn(deep[-40:] + b"/sub$ ", res.stdout)


def sanitized():
    """Whether korvat was built with the sanitizers, whose runtime reserves
    far more address space than any limit on it leaves."""
    with open(KORVAT, "rb") as f:
        return b"__asan_init" in f.read()


def long_echo(megabytes):
    """A pipeline line of about `megabytes` MB."""
    return "echo " + "x" * (megabytes << 20) + " | wc -c > n"


def many_words(megabytes):
    """A pipeline line of about `megabytes` MB of one-byte words, whose
    argument vector takes many times the line."""
    return "echo " + "x " * (megabytes << 19) + "| wc -c > n"


class LimitsOfOneLine(unittest.TestCase):
    """A line at a limit of the system: each row gives the limit, the line
    (made when its row runs), its messages and the exit code it leaves. The
    lines around it run, and korvat ends with the code of the last one."""

    ROWS = [
        ("a here-document needs no descriptor beyond its pipe",
         resource.RLIMIT_NOFILE, 5, lambda: "cat << E > out\nhi\nE", b"", b"0\n",
         {"out": b"hi\n"}),
        # the line is read, but its preparation cannot be held
        ("a 10 MB line of words in 40 MB of address space",
         resource.RLIMIT_AS, 40 << 20, lambda: many_words(10), MALLOC_FAILED + b"\n", b"1\n",
         {"n": None}),
        # the line itself cannot be held: it is consumed to its end
        ("a 30 MB line in 40 MB of address space",
         resource.RLIMIT_AS, 40 << 20, lambda: long_echo(30), MALLOC_FAILED + b"\n", b"1\n",
         {"n": None}),
    ]

    def test_rows(self):
        for name, which, limit, line, err, code, files in self.ROWS:
            with self.subTest(name), TempDir() as tmp:
                if which == resource.RLIMIT_AS and sanitized():
                    self.skipTest("the sanitizers need more address space")

                def set_limit():
                    resource.setrlimit(which, (limit, limit))
                script = os.path.join(tmp, "script")
                with open(script, "w") as f:
                    f.write("echo first > first\n%s\necho $? > st\necho after > after\n"
                            % line())
                with open(script, "rb") as stdin:
                    res = subprocess.run([KORVAT], stdin=stdin, cwd=tmp, env=base_env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         preexec_fn=set_limit, timeout=120)
                assert_sound(self, res, name)
                self.assertEqual(res.stderr, err)
                self.assertEqual(res.returncode, 0)
                assert_files(self, tmp,
                             dict(files, first=b"first\n", st=code, after=b"after\n"))


class ExecutionFaults(unittest.TestCase):
    """Failures while a line's commands start: what korvat says, and whether
    it stops or goes on."""

    def test_a_failed_pipe_is_named_and_stops_with_status_1(self):
        with TempDir() as tmp:
            open(os.path.join(tmp, "in"), "w").close()
            script = ("echo start > s\nsleep 0 | sleep 0 < in | sleep 0 < in | sleep 0 < in"
                      " | sleep 0 < in\necho after > a\n")

            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (9, 9))
            res = run_script(script, tmp, preexec_fn=limit)
            assert_sound(self, res, script)
            self.assertEqual(res.stderr, b"korvat: pipe: Too many open files\n")
            self.assertEqual(res.returncode, 1)
            self.assertEqual(read(os.path.join(tmp, "s")), b"start\n")
            self.assertFalse(os.path.exists(os.path.join(tmp, "a")))

    def test_a_closed_standard_output_does_not_stop_korvat(self):
        """korvat < s | true: the prompts go nowhere, the commands run."""
        with TempDir() as tmp:
            with open(os.path.join(tmp, "s"), "w") as f:
                f.write("echo one\necho two > made\n")
            r, w = os.pipe()
            os.close(r)
            try:
                with open(os.path.join(tmp, "s"), "rb") as script:
                    res = subprocess.run([KORVAT], stdin=script, stdout=w, stderr=subprocess.PIPE,
                                         cwd=tmp, env=base_env(), timeout=60,
                                         preexec_fn=lambda: signal.signal(signal.SIGPIPE,
                                                                          signal.SIG_DFL))
            finally:
                os.close(w)
            assert_sound(self, res, "closed output")
            self.assertEqual(read(os.path.join(tmp, "made")), b"two\n")
            self.assertEqual(res.returncode, 0)

    def test_a_capture_beyond_the_file_size_limit_fails_its_line(self):
        """Under a 1 KB file-size limit a builtin's piped output of 2 KB
        cannot be stored: that line fails, export names its write error once,
        and korvat goes on.
        Programs meet the limit's signal as usual (128 + SIGXFSZ)."""
        env = base_env()
        for i in range(40):
            env["KV_%02d" % i] = "v" * 50

        def limit():
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        with TempDir() as tmp:
            script = ("export | wc -c > n\necho $? > codes\necho small | cat > s\n"
                      "head -c 5000 /dev/zero > big\necho $? >> codes\n"
                      "pwd | wc -l >> codes\n")
            res = run_script(script, tmp, env=env, preexec_fn=limit)
            assert_sound(self, res, script)
            self.assertEqual(res.stderr, b"korvat: export: write error: File too large\n")
            self.assertEqual(read(os.path.join(tmp, "n")), b"")
            self.assertEqual(read(os.path.join(tmp, "s")), b"small\n")
            self.assertEqual(read(os.path.join(tmp, "codes")), b"1\n%d\n1\n" % (128 + signal.SIGXFSZ))
            self.assertEqual(res.returncode, 0)

    def test_why_a_program_did_not_start(self):
        """Permission failures keep their message; any other reason is
        named. 126 either way, and the next line runs."""
        with TempDir() as tmp:
            garbage = os.path.join(tmp, "garbage")
            with open(garbage, "wb") as f:
                f.write(b"\x7fELF\x00\x00 not a program")
            os.chmod(garbage, 0o755)
            cases = [
                ("/", b"korvat: permission denied: /\n"),
                ("echo x | ./garbage", b"korvat: ./garbage: Exec format error\n"),
                ("export KV_BIG=%s\n/bin/true" % ("x" * 200000),
                 b"korvat: /bin/true: Argument list too long\n"),
            ]
            for line, message in cases:
                with self.subTest(line[:40]):
                    res = run_script(line + "\necho $? > code\n", tmp)
                    assert_sound(self, res, line[:40])
                    self.assertEqual(res.stderr, message, line[:40])
                    self.assertEqual(read(os.path.join(tmp, "code")), b"126\n", line[:40])


class InputAndHereDocuments(unittest.TestCase):
    """Here-documents that reach their program the way a pipe does, bodies
    that cannot be stored or read to their end, keyboard signals in storms,
    and a here-document pasted at a terminal."""

    def piped(self, script, tmp, preexec_fn=None):
        res = run_script(script, tmp, preexec_fn=preexec_fn)
        assert_sound(self, res, (script if isinstance(script, str) else script(0))[:200])
        return res

    def test_a_body_reaches_its_program_on_a_pipe_or_read_only(self):
        small = "one two\n"
        big = "".join("line %d of a body larger than a pipe\n" % i for i in range(6000))
        probe = ("/bin/sh -c 'test -p /dev/stdin && echo pipe; test -f /dev/stdin && echo file; "
                 "(echo x >&0) 2>/dev/null || echo read-only; wc -c'")
        with TempDir() as tmp:
            script = ("wc << E > wc\n" + small + "E\n" + probe + " << E > small\n" + small
                      + "E\n" + probe + " << E > big\n" + big + "E\n")
            res = self.piped(script, tmp)
            self.assertEqual(res.stderr, b"")
            # wc shows a pipe's counts the way it does for any pipe
            expected = subprocess.run(["wc"], input=small.encode(), stdout=subprocess.PIPE).stdout
            self.assertEqual(read(os.path.join(tmp, "wc")), expected)
            self.assertEqual(read(os.path.join(tmp, "small")), b"pipe\nread-only\n8\n")
            self.assertEqual(read(os.path.join(tmp, "big")),
                             b"file\nread-only\n%d\n" % len(big))

    def test_a_body_that_cannot_be_stored_fails_its_line(self):
        """Under a file-size limit the memory file of a large body cannot be
        written: that line fails with the reason, its body never runs, and
        korvat goes on (a small body still goes through its pipe)."""
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        big = "echo BODY > ran\n" * 10000
        small = "x" * 99 + "\n"
        with TempDir() as tmp:
            script = ("wc -c << E > big\n" + big + "E\necho $? > st\n"
                      "wc -c << E > small\n" + small * 50 + "E\necho after > after\n")
            res = self.piped(script, tmp, preexec_fn=limit)
            self.assertEqual(res.stderr, b"korvat: here-document: File too large\n")
            self.assertEqual(res.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))
            self.assertEqual(read(os.path.join(tmp, "st")), b"1\n")
            self.assertEqual(read(os.path.join(tmp, "small")).strip(), b"5000")
            self.assertEqual(read(os.path.join(tmp, "after")), b"after\n")

    def test_bodies_of_a_failed_line_never_run_as_commands(self):
        """Each case: the limit on descriptors, the script, its messages. No
        body line may run (they would make files named ran*), the line
        fails with exit code 1 and the script goes on."""
        many = " | ".join("cat << E%d" % i for i in range(60)) + "\n" + "".join(
            "echo BODY > ran%d\nE%d\n" % (i, i) for i in range(60))
        cases = [
            ("no descriptor for the first here-document", 4,
             "cat << E\necho BODY > ran\nE\n", b"korvat: here-document: Too many open files\n"),
            ("descriptors run out in the middle of a line", 32, many,
             b"korvat: here-document: Too many open files\n"),
            ("a redirection before the here-document fails", None,
             "cat < missing << E\necho BODY > ran\nE\n",
             b"korvat: missing: No such file or directory\n"),
            ("a redirection between two here-documents fails", None,
             "cat << A < missing << B\necho BODY > ranA\nA\necho BODY > ranB\nB\n",
             b"korvat: missing: No such file or directory\n"),
        ]
        for name, nofile, script, message in cases:
            def limit(n=nofile):
                if n:
                    resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
            with self.subTest(name), TempDir() as tmp:
                res = self.piped(lambda pid: script + "echo $? > st\n" + fd_probe(pid, "fds")
                                 + "echo after > after\n", tmp, preexec_fn=limit)
                self.assertEqual(res.stderr, message)
                self.assertEqual([f for f in os.listdir(tmp) if f.startswith("ran")], [])
                self.assertEqual(read(os.path.join(tmp, "st")), b"1\n")
                self.assertEqual(probed_fds(os.path.join(tmp, "fds")), [0, 1, 2])
                self.assertEqual(read(os.path.join(tmp, "after")), b"after\n")

    def test_a_storm_of_interrupts_against_a_piped_script_loses_nothing(self):
        """Thousands of SIGINTs while a piped script of here-documents runs:
        every command line runs as sent, every body arrives whole, and no
        body line ever runs as a command."""
        rounds = 1000
        script = "".join("echo line %d >> log\ncat << E%d >> bodies\nbody %d\n"
                         "echo BODY-RAN >> ran\nE%d\n" % (i, i, i, i) for i in range(rounds))
        with TempDir() as tmp:
            proc = subprocess.Popen([KORVAT], cwd=tmp, env=base_env(), stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            # until korvat catches SIGINT, it would end korvat
            deadline = time.monotonic() + 20
            while not catches(proc.pid, signal.SIGINT):
                self.assertLess(time.monotonic(), deadline, "no handler")
                time.sleep(0.001)
            errs = []
            reading = threading.Thread(target=lambda: errs.append(proc.stderr.read()))
            reading.start()
            def feed():
                proc.stdin.write(script.encode())
                proc.stdin.close()
            feeding = threading.Thread(target=feed)
            sent = 0
            try:
                feeding.start()
                while proc.poll() is None and sent < 5000:
                    proc.send_signal(signal.SIGINT)
                    sent += 1
                    time.sleep(0.0001)
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise AssertionError("korvat hung in a storm of interrupts")
            finally:
                feeding.join()
                reading.join()
                proc.stderr.close()
            self.assertGreater(sent, 2000)
            self.assertEqual(errs[0], b"")
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(read(os.path.join(tmp, "log")),
                             b"".join(b"line %d\n" % i for i in range(rounds)))
            bodies = b"".join(b"body %d\necho BODY-RAN >> ran\n" % i for i in range(rounds))
            self.assertEqual(read(os.path.join(tmp, "bodies")), bodies)
            self.assertFalse(os.path.exists(os.path.join(tmp, "ran")))

    def test_a_storm_of_keyboard_signals_against_a_long_script(self):
        """SIGINT and SIGQUIT as fast as they come while 20,000 lines run,
        from a file and from a pipe: korvat never hangs, crashes or trips a
        sanitizer, and reads on to the end of its input."""
        block = ["echo hello world"] * 95 + ["/bin/true", "cat << E | cat > /dev/null", "body",
                                             "E", "echo $? > /dev/null"]
        script = "\n".join(block * 200) + "\n"
        for how in ("file", "pipe"):
            with self.subTest(how), TempDir() as tmp:
                path = os.path.join(tmp, "script")
                with open(path, "w") as f:
                    f.write(script)
                stdin = open(path, "rb") if how == "file" else subprocess.PIPE
                proc = subprocess.Popen([KORVAT], cwd=tmp, env=base_env(), stdin=stdin,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                if how == "file":
                    stdin.close()
                stop = threading.Event()

                def storm(p=proc):
                    n = 0
                    while not stop.is_set() and p.poll() is None:
                        try:
                            p.send_signal(signal.SIGINT if n % 2 else signal.SIGQUIT)
                        except ProcessLookupError:
                            return
                        n += 1
                        time.sleep(0.0002)

                # until korvat catches both signals, they would end it
                deadline = time.monotonic() + 20
                while not catches(proc.pid, signal.SIGINT, signal.SIGQUIT):
                    self.assertLess(time.monotonic(), deadline, "no handlers")
                    time.sleep(0.001)
                storming = threading.Thread(target=storm)
                storming.start()
                errs = []
                reading = threading.Thread(target=lambda: errs.append(proc.stderr.read()))
                reading.start()
                try:
                    if how == "pipe":
                        proc.stdin.write(script.encode())
                        proc.stdin.flush()
                        stop.set()
                        storming.join()
                        proc.stdin.write(b"echo done > done\n")
                        proc.stdin.close()
                    proc.wait(timeout=300)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    raise AssertionError("korvat hung in a storm of signals (%s)" % how)
                finally:
                    stop.set()
                    storming.join()
                    reading.join()
                    proc.stderr.close()
                res = subprocess.CompletedProcess(proc.args, proc.returncode, b"", errs[0])
                assert_sound(self, res, how)
                if how == "pipe":
                    self.assertEqual(read(os.path.join(tmp, "done")), b"done\n")

    def test_a_here_document_pasted_or_typed_ahead_at_a_terminal(self):
        """Lines that readline has taken in before a body is read are the
        body's: a bracketed paste, and lines typed while a program runs."""
        paste = "cat << EOF | wc -l\rone\rtwo\rEOF\recho after\r"
        for term, send in (("xterm", "\x1b[200~" + paste + "\x1b[201~\r"),
                           ("dumb", paste),
                           ("dumb", "/bin/sleep 0.3\r" + paste)):
            with self.subTest(term=term, send=send[:12]), TempDir() as tmp, \
                    Session(cwd=tmp, env=base_env(TERM=term)) as sh:
                sh.send(send)
                sh.expect_str("2\r\n")
                sh.expect_str("after\r\n")
                sh.expect_prompt()
                # readline may turn bracketed paste off and on around a line
                out = sh.run("echo $?")
                for mode in (b"\x1b[?2004l", b"\x1b[?2004h", b"\r"):
                    out = out.replace(mode, b"")
                self.assertEqual(out, b"0\n")


def catches(pid, *signals):
    """Whether process `pid` has handlers for all of `signals`."""
    try:
        with open("/proc/%d/status" % pid) as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return False
    return all(caught & (1 << (sig - 1)) for sig in signals)


def run_with_envp(script, cwd, envp):
    """korvat on a piped script, started with exactly the strings of `envp`
    as its environment, duplicates and all (through execve itself: Python's
    own spawning keeps one entry per name)."""
    launcher = (
        "import ctypes, sys\n"
        "strs = [a.encode() for a in sys.argv[1:]]\n"
        "k = strs[0]\n"
        "env = (ctypes.c_char_p * len(strs))(*(strs[1:] + [None]))\n"
        "argv = (ctypes.c_char_p * 2)(k, None)\n"
        "ctypes.CDLL(None, use_errno=True).execve(k, argv, env)\n"
        "sys.exit(99)\n")
    return subprocess.run([sys.executable, "-c", launcher, KORVAT] + envp, input=script.encode(),
                          cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class NameTwiceAtStartUp(unittest.TestCase):
    """A name given twice in the start-up environment: unset removes both,
    so neither value reaches the builtins' listings nor a started program."""

    def test_unset_removes_every_entry_of_the_name(self):
        base = ["PATH=" + os.environ.get("PATH", "/usr/bin:/bin"), "LANG=C"]
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                base.append(key + "=" + os.environ[key])
        cases = [
            ("adjacent", ["SECRET=one", "SECRET=two"]),
            ("apart, three times", ["SECRET=one", "A=1", "SECRET=two", "Z=9", "SECRET=3"]),
            ("one without a value text", ["SECRET=", "SECRET=two"]),
        ]
        for what, dup in cases:
            with self.subTest(what), TempDir() as d:
                script = ("/usr/bin/env > before\n"
                          "unset SECRET\n"
                          "/usr/bin/env > program\n"
                          "env > builtin\n"
                          "export > listing\n"
                          "echo x$SECRET x > expanded\n")
                res = run_with_envp(script, d, base + dup)
                assert_sound(self, res, what)
                self.assertEqual(res.returncode, 0, (what, res.stderr))
                before = read(os.path.join(d, "before")).split(b"\n")
                self.assertEqual(sum(l.startswith(b"SECRET=") for l in before),
                                 sum(s.startswith("SECRET=") for s in dup), what)
                for name in ("program", "builtin", "listing"):
                    text = read(os.path.join(d, name))
                    self.assertIn(b"PATH", text, (what, name))
                    self.assertNotIn(b"SECRET", text, (what, name))
                self.assertEqual(read(os.path.join(d, "expanded")), b"x x\n", what)


if __name__ == "__main__":
    unittest.main()
