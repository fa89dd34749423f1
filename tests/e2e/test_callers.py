"""korvat as the shell that other programs start for a command: each caller
is a real program started as users start it (make, script, su, vim, tmux,
unshare for a container's process 1), skipped only where it is not
installed or cannot run here."""
import os
import shutil
import subprocess
import sys
import unittest

from harness import (KORVAT, TIMEOUT, TempDir, base_env, children, default_signals, read, until,
                     word)
from test_signals import wait_for_child


def needs(program):
    path = shutil.which(program)
    return path, unittest.skipUnless(path, "%s is not installed" % program)


MAKE, needs_make = needs("make")
SCRIPT, needs_script = needs("script")
SU, needs_su = needs("su")
VIM, needs_vim = needs("vim")
TMUX, needs_tmux = needs("tmux")
UNSHARE, needs_unshare = needs("unshare")


def korvat_in(folder):
    """A copy of korvat in `folder`, the path a caller is given: callers take
    the shell's path as one word (make splits SHELL at blanks, a checkout may
    sit in a folder with one) and another user must be able to run it (su),
    where the checkout may be out of that user's reach."""
    os.chmod(folder, 0o755)
    path = shutil.copy(KORVAT, os.path.join(folder, "korvat"))
    os.chmod(path, 0o755)
    return path


def run(args, cwd, shell, **env):
    return subprocess.run(args, cwd=cwd, env=base_env(SHELL=shell, **env),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, preexec_fn=default_signals)


def wait_for(path):
    """The bytes of `path` once it exists and is not empty."""
    return until(path + " to appear", lambda: os.path.exists(path) and read(path))


class Callers(unittest.TestCase):
    @needs_make
    def test_make_runs_its_recipes_through_korvat(self):
        """SHELL=korvat: one recipe with a pipe and a here-document (one
        shell for the whole recipe), and one that fails, which makes make
        fail and stop before the recipe's next line."""
        makefile = ("all: piped\n"
                    ".ONESHELL:\n"
                    "piped:\n"
                    "\techo one two three | wc -w > words\n"
                    "\tcat << END > here\n"
                    "\thome $$HOME\n"
                    "\tEND\n")
        failing = "fail:\n\tcat < missing-file\n\techo after > after\n"
        with TempDir() as tmp:
            with open(os.path.join(tmp, "Makefile"), "w") as f:
                f.write(makefile)
            with open(os.path.join(tmp, "failing.mk"), "w") as f:
                f.write(failing)
            shell = korvat_in(tmp)
            done = run([MAKE, "SHELL=" + shell], tmp, shell)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(read(os.path.join(tmp, "words")).strip(), b"3")
            self.assertEqual(read(os.path.join(tmp, "here")),
                             ("home %s\n" % base_env()["HOME"]).encode())
            done = run([MAKE, "-f", "failing.mk", "SHELL=" + shell], tmp, shell)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn(b"korvat: missing-file: No such file or directory\n", done.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "after")))

    @needs_make
    def test_a_recipe_line_is_run_by_korvat_itself(self):
        """make runs each recipe line as `korvat -c LINE`; a line that is one
        program is run by korvat's own process, so the program's parent is
        make, and a program killed by a signal is seen by make as killed."""
        makefile = ("parent:\n\t@sh -c 'echo $$PPID'\n"
                    "killed:\n\t@sh -c 'kill -TERM $$$$'\n")
        with TempDir() as tmp:
            with open(os.path.join(tmp, "Makefile"), "w") as f:
                f.write(makefile)
            shell = korvat_in(tmp)
            proc = subprocess.Popen([MAKE, "-s", "SHELL=" + shell, "parent"], cwd=tmp,
                                    env=base_env(SHELL=shell), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=default_signals)
            out, err = proc.communicate(timeout=60)
            self.assertEqual((proc.returncode, err), (0, b""))
            self.assertEqual(out, b"%d\n" % proc.pid)
            done = run([MAKE, "SHELL=" + shell, "killed"], tmp, shell)
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"[Makefile:4: killed] Terminated\n", done.stderr)

    @needs_make
    def test_a_recursive_make_shares_its_jobserver_through_korvat(self):
        """make -j hands its jobserver to a sub-make on descriptors that
        korvat, the recipe's shell, inherits and passes on: the sub-make
        takes part in it instead of falling back to one job at a time."""
        with TempDir() as tmp:
            os.mkdir(os.path.join(tmp, "sub"))
            with open(os.path.join(tmp, "Makefile"), "w") as f:
                f.write("all:\n\t$(MAKE) -C sub\n")
            with open(os.path.join(tmp, "sub", "Makefile"), "w") as f:
                f.write('all:\n\techo "flags $$MAKEFLAGS" > flags\n')
            shell = korvat_in(tmp)
            done = run([MAKE, "-j4", "SHELL=" + shell], tmp, shell)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn(b"jobserver unavailable", done.stderr)
            self.assertIn(b"--jobserver-auth=", read(os.path.join(tmp, "sub", "flags")))

    @needs_script
    def test_script_runs_its_command_through_korvat(self):
        with TempDir() as tmp:
            shell = korvat_in(tmp)
            done = run([SCRIPT, "-qec", "echo from script | cat", "/dev/null"], tmp, shell)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(done.stdout.replace(b"\r\n", b"\n"), b"from script\n")
            done = run([SCRIPT, "-qec", "exit 3", "/dev/null"], tmp, shell)
            self.assertEqual(done.returncode, 3)

    @needs_su
    def test_su_with_korvat_as_the_shell(self):
        if os.geteuid() != 0:
            self.skipTest("su -s needs root here")
        with TempDir() as tmp:
            shell = korvat_in(tmp)
            os.chmod(tmp, 0o777)
            done = run([SU, "-s", shell, "nobody", "-c", "echo hi | cat > out\nid -u > uid"],
                       tmp, shell)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(read(os.path.join(tmp, "out")), b"hi\n")
            self.assertEqual(read(os.path.join(tmp, "uid")), b"65534\n")

    @needs_vim
    def test_vim_runs_a_bang_command_through_korvat(self):
        """vim in ex mode with no configuration takes its shell from SHELL."""
        with TempDir() as tmp:
            shell = korvat_in(tmp)
            done = run([VIM, "-N", "-u", "NONE", "-i", "NONE", "-Es",
                        "-c", "!echo from vim | cat > out",
                        "-c", "call writefile([v:shell_error], 'ok')",
                        "-c", "!exit 4",
                        "-c", "call writefile([v:shell_error], 'failed')",
                        "-c", "qa!"], tmp, shell)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(read(os.path.join(tmp, "out")), b"from vim\n")
            self.assertEqual(read(os.path.join(tmp, "ok")), b"0\n")
            self.assertEqual(read(os.path.join(tmp, "failed")), b"4\n")

    @needs_tmux
    def test_tmux_runs_window_commands_through_korvat(self):
        with TempDir() as tmp:
            shell = korvat_in(tmp)
            conf = os.path.join(tmp, "tmux.conf")
            with open(conf, "w") as f:
                f.write("set -g default-shell %s\n" % shell)
            tmux = [TMUX, "-L", "korvat-e2e-%d" % os.getpid(), "-f", conf]
            try:
                done = run(tmux + ["new-session", "-d", "-x", "80", "-y", "24",
                                   "echo new-session $X | cat > one\nsleep 30"], tmp, shell,
                           X="x")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(wait_for(os.path.join(tmp, "one")), b"new-session x\n")
                done = run(tmux + ["split-window", "echo split-window > two"], tmp, shell)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(wait_for(os.path.join(tmp, "two")), b"split-window\n")
            finally:
                run(tmux + ["kill-server"], tmp, shell)


# In the process namespace: waits until no process runs (or has ended
# unreaped) the program named on its command line, then writes the name of
# every process left unreaped there; 1 when that program stays.
GONE = r"""
import os, sys, time
def processes():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%%s/stat" %% pid) as f:
                stat = f.read()
        except OSError:
            continue
        name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
        found.append((name, state))
    return found
deadline = time.monotonic() + %d
while sys.argv[1] in [name for name, _ in processes()]:
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.02)
print(" ".join(name for name, state in processes() if state == "Z"))
""" % TIMEOUT


class ProcessOne(unittest.TestCase):
    """korvat as a container's command, process 1 of a process namespace:
    processes whose parent ended first become its children, and it reaps
    them as they end, without losing a status of its own."""

    def setUp(self):
        if not UNSHARE:
            self.skipTest("unshare is not installed")
        if os.geteuid() != 0:
            self.skipTest("a process namespace of its own needs root")
        probe = subprocess.run([UNSHARE, "-fp", "--mount-proc", "true"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if probe.returncode != 0:
            self.skipTest("unshare cannot make a process namespace here: %r" % probe.stderr)

    def unshared(self, args, cwd, stdin=b""):
        return subprocess.run([UNSHARE, "-fp", "--mount-proc", KORVAT] + args, input=stdin,
                              cwd=cwd, env=base_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, preexec_fn=default_signals)

    def test_orphans_are_reaped(self):
        with TempDir() as tmp:
            with open(os.path.join(tmp, "gone.py"), "w") as f:
                f.write(GONE)
            text = ('sh -c "sleep 0.2 & sleep 0.2 & exit 0"\n'
                    "%s gone.py sleep > zombies\necho $? > gone\n" % word(sys.executable))
            for mode, args, stdin in (("-c", ["-c", text], b""), ("prompt", [], text.encode())):
                with self.subTest(mode):
                    done = self.unshared(args, tmp, stdin)
                    self.assertEqual((done.stderr, done.returncode), (b"", 0))
                    self.assertEqual(read(os.path.join(tmp, "gone")), b"0\n")
                    self.assertEqual(read(os.path.join(tmp, "zombies")), b"\n")

    def test_statuses_as_process_1(self):
        """The status of each program, whichever of a pipeline's pieces
        ends first, of a program that cannot start, of a killed one, and
        of a line whose builtin's output a writer of its own feeds."""
        text = ("false\necho $? > codes\n"
                'sh -c "exit 7"\necho $? >> codes\n'
                'sleep 0.2 | sh -c "exit 4"\necho $? >> codes\n'
                'sh -c "exit 6" | sleep 0.2\necho $? >> codes\n'
                "./bad\necho $? >> codes\n"
                "sleep 0 | ./bad\necho $? >> codes\n"
                "sh -c 'kill -9 $$'\necho $? >> codes\n"
                "export KV_BIG=%s\n"
                "export | sh -c 'sleep 0.1; exit 3'\necho $? >> codes\n"
                'sh -c "exit 5"\n' % ("x" * 100000))
        with TempDir() as tmp:
            with open(os.path.join(tmp, "bad"), "w") as f:
                f.write("not a program\n")
            os.chmod(os.path.join(tmp, "bad"), 0o755)
            for mode, args, stdin in (("-c", ["-c", text], b""), ("prompt", [], text.encode())):
                with self.subTest(mode):
                    done = self.unshared(args, tmp, stdin)
                    self.assertEqual(done.returncode, 5, done.stderr)
                    self.assertEqual(read(os.path.join(tmp, "codes")).split(),
                                     [b"1", b"7", b"4", b"0", b"126", b"126", b"137", b"3"])

    def test_the_last_program_of_a_string_keeps_a_process_of_its_own(self):
        """Elsewhere korvat becomes the last program of a -c string; as
        process 1 it stays, to reap the orphans that program leaves."""
        with TempDir() as tmp:
            done = self.unshared(["-c", "sh -c 'echo pid=$$'"], tmp)
            self.assertEqual((done.stderr, done.returncode), (b"", 0))
            self.assertNotEqual(done.stdout, b"pid=1\n")
            self.assertRegex(done.stdout, rb"^pid=\d+\n$")

    def test_an_orphan_that_ends_while_the_prompt_reads_is_reaped(self):
        with TempDir() as tmp:
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            proc = subprocess.Popen([UNSHARE, "-fp", "--mount-proc", KORVAT], cwd=tmp,
                                    env=base_env(), stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    preexec_fn=default_signals)
            try:
                proc.stdin.write(b"sh -c 'cat fifo > /dev/null &'\n")
                proc.stdin.flush()
                korvat = until("korvat", lambda: children(proc.pid))[0]
                # the sh is gone and its cat is korvat's, which reads its input
                wait_for_child(korvat, "cat")
                with open(fifo, "w"):
                    pass
                until("the cat that ended to be reaped",
                      lambda: "cat" not in [name_of(pid) for pid in children(korvat)])
            finally:
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assertEqual(proc.stderr.read(), b"")
                proc.stderr.close()


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main()
