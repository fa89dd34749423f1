"""deps/need, which the Makefile and .ci/run ask for the Debian packages of a
command: silent when all are installed; as root where apt-get is, it
installs exactly the missing ones; for anyone else it fails with the one
apt-get command to run; without dpkg, or with KORVAT_PACKAGES=no, it
checks nothing."""
import os
import shutil
import subprocess
import unittest

from harness import ROOT, OwnUser, TempDir

NEED = os.path.join(ROOT, "deps", "need")
# packages every Debian system has, and names no Debian package has
THERE = ["dpkg", "bash"]
NOT_THERE = ["korvat-no-such-package-1", "korvat-no-such-package-2"]


def lists_in(folder, lists):
    """A copy of deps/need in `folder` beside the lists given as
    {name: text}; returns the copy's path."""
    need = shutil.copy(NEED, os.path.join(folder, "need"))
    for name, text in lists.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    os.chmod(folder, 0o755)
    return need


def checked_env(**extra):
    """The test's environment with the check on: without the
    KORVAT_PACKAGES=no that a run of the suite may have been given."""
    env = {k: v for k, v in os.environ.items() if k != "KORVAT_PACKAGES"}
    env.update(extra)
    return env


def run_need(need, lists, env=None, preexec_fn=None):
    return subprocess.run(["/bin/bash", need, "make thing"] + lists, env=env or checked_env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=preexec_fn, timeout=60)


@unittest.skipUnless(shutil.which("dpkg-query"), "a Debian system: dpkg-query")
class PackageCheck(unittest.TestCase):
    # two lists: comments, blank lines, a name twice, several on a line
    LISTS = {
        "one": "# what one needs\n%s\n\n%s  # the first missing\n" % (THERE[0], NOT_THERE[0]),
        "two": "%s %s\n%s" % (THERE[1], NOT_THERE[0], NOT_THERE[1]),
        "fine": "\n".join(THERE) + "\n",
    }

    def test_all_installed_says_nothing(self):
        with TempDir() as tmp:
            need = lists_in(tmp, self.LISTS)
            done = run_need(need, ["fine"])
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def test_anyone_but_root_is_told_the_one_command(self):
        """As a user of its own: the missing packages of all the lists, each
        once, in the lists' order, in one apt-get line."""
        with OwnUser() as user, TempDir() as tmp:
            need = lists_in(tmp, self.LISTS)
            done = run_need(need, ["one", "two"], preexec_fn=user.become)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, b"")
            self.assertEqual(
                done.stderr.decode(),
                "make thing needs Debian packages that are not installed: %s\n"
                "Install them as root, then run it again:\n"
                "  apt-get install %s\n" % (" ".join(NOT_THERE), " ".join(NOT_THERE)))

    def test_root_installs_exactly_the_missing_ones(self):
        """As root, with an apt-get of the test's own that notes its
        arguments: an update, then one install of what is missing."""
        if os.geteuid() != 0:
            raise unittest.SkipTest("installs as root only")
        with TempDir() as tmp:
            need = lists_in(tmp, self.LISTS)
            bindir = os.path.join(tmp, "bin")
            os.mkdir(bindir)
            calls = os.path.join(tmp, "calls")
            apt = os.path.join(bindir, "apt-get")
            with open(apt, "w") as f:
                f.write('#!/bin/sh\necho "$DEBIAN_FRONTEND $*" >> %s\n' % calls)
            os.chmod(apt, 0o755)
            env = checked_env(PATH=bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
            done = run_need(need, ["one", "two"], env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(calls) as f:
                self.assertEqual(f.read().splitlines(), [
                    "noninteractive update",
                    "noninteractive install -y --no-install-recommends " + " ".join(NOT_THERE)])

    def test_nothing_is_checked_when_told_so_or_without_dpkg(self):
        with OwnUser() as user, TempDir() as tmp:
            need = lists_in(tmp, self.LISTS)
            no_dpkg = os.path.join(tmp, "empty")
            os.mkdir(no_dpkg)
            for env in (checked_env(KORVAT_PACKAGES="no"), {"PATH": no_dpkg}):
                with self.subTest(env=env.get("KORVAT_PACKAGES", env["PATH"])):
                    done = run_need(need, ["one"], env=env, preexec_fn=user.become)
                    self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_a_list_that_is_not_there_is_an_error(self):
        with TempDir() as tmp:
            need = lists_in(tmp, self.LISTS)
            done = run_need(need, ["fine", "nothing"])
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"no list named nothing", done.stderr)


if __name__ == "__main__":
    unittest.main()
