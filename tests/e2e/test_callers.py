"""korvat as the shell that other programs start for a command: each caller
is a real program started as users start it (make, script, su, vim, tmux),
skipped only where it is not installed or cannot run here."""
import os
import shutil
import subprocess
import time
import unittest

from harness import KORVAT, TIMEOUT, TempDir, base_env, default_signals, read


def needs(program):
    path = shutil.which(program)
    return path, unittest.skipUnless(path, "%s is not installed" % program)


MAKE, needs_make = needs("make")
SCRIPT, needs_script = needs("script")
SU, needs_su = needs("su")
VIM, needs_vim = needs("vim")
TMUX, needs_tmux = needs("tmux")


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
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return read(path)
        time.sleep(0.02)
    raise AssertionError("%s did not appear" % path)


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


if __name__ == "__main__":
    unittest.main()
