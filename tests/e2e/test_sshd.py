"""korvat as the login shell of a user that a real sshd logs in.

Each test starts an sshd of its own on a free port of 127.0.0.1, with its
own host key and configuration in a temporary folder, in a mount namespace
of its own: there a copy of /etc/passwd, bind-mounted over the real one,
gives the user (root: the tests run as root in CI) a home in the temporary
folder and a copy of korvat as the login shell; /etc/shadow gets one in
which that account can log in with a key, and a private tmpfs over /run
gives sshd its privilege-separation folder where the system has none. The
clients (ssh, scp, sftp, rsync, git) run in the same namespace with a key,
a configuration and a known_hosts file of the test's, so nothing outside
the temporary folder is read or written: not root's ~/.ssh, not the real
/etc/passwd. Every remote command goes through the login shell as
`korvat -c COMMAND`: the commands a user types after `ssh host`, and the
helpers that scp -O (`scp -t`, `scp -f`), the sftp subsystem, rsync
(`rsync --server`) and git (git-upload-pack, git-receive-pack) start at
the other end. Where a command's result is the shell's own (its quoting,
its messages, its statuses), the test compares it with what the same shell
gives when it runs the same text directly, and states what a user expects.

Skipped without root, without a mount namespace, or without the program
that a test runs. KORVAT_BIN=/bin/bash runs the same checks with bash as the
login shell, to see what a user of bash gets.
"""
import ctypes
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from harness import KORVAT, TIMEOUT, base_env, default_signals, read

# sshd and sftp-server live outside a user's PATH
SEARCH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])


def find(program):
    return shutil.which(program, path=SEARCH)


SSHD = find("sshd")
SSH = find("ssh")
SSH_KEYGEN = find("ssh-keygen")
SCP = find("scp")
SFTP = find("sftp")
RSYNC = find("rsync")
GIT = find("git")
UNSHARE = find("unshare")
NSENTER = find("nsenter")
MOUNT = find("mount")
SFTP_SERVER = next((path for path in ("/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server",
                                      "/usr/libexec/openssh/sftp-server",
                                      "/usr/lib/ssh/sftp-server")
                    if os.access(path, os.X_OK)), None)

# The name that ssh, scp, sftp, rsync and git are given for the server.
HOST = "korvat-host"
# What a client command may take: a connection and a few megabytes.
CLIENT_TIMEOUT = 30
# The variables of the sanitizer builds, which sshd gives the session too.
SANITIZERS = {key: os.environ[key] for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
              if key in os.environ}
# What a failed expectation shows of sshd's log: its end.
LOG_TAIL = 3000

# Run by unshare in the new mount namespace: the mounts, then sshd in the
# same process. "ready" on standard output says that the mounts are made;
# sshd then gets /dev/null there (it logs on standard error). sshd ends
# with the test's process, should that be killed before its clean-up.
IN_NAMESPACE = r"""
import ctypes, os, signal, subprocess, sys
program, passwd, shadow, sshd, config = sys.argv[1:]
ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
def mount(*args):
    if subprocess.run([program] + list(args)).returncode != 0:
        sys.exit("mount %s failed" % " ".join(args))
mount("--bind", passwd, "/etc/passwd")
if shadow:
    mount("--bind", shadow, "/etc/shadow")
if not os.path.isdir("/run/sshd"):
    mount("-t", "tmpfs", "-o", "mode=0755", "korvat-sshd-run", "/run")
    os.mkdir("/run/sshd", 0o755)
os.write(1, b"ready\n")
null = os.open(os.devnull, os.O_RDWR)
os.dup2(null, 0)
os.dup2(null, 1)
os.close(null)
os.execv(sshd, [sshd, "-D", "-e", "-f", config])
"""


def ends_with_the_test():
    """Run in a client's child: the client is killed if the test's process
    is (a timeout of the test runner), so that no connection outlives it."""
    default_signals()
    ctypes.CDLL(None).prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mount_points():
    with open("/proc/self/mountinfo") as f:
        return {line.split()[4] for line in f}


def namespace_of(pid):
    try:
        return os.readlink("/proc/%s/ns/mnt" % pid)
    except OSError:
        return None  # ended meanwhile, or not ours to see


def processes_in(namespace):
    """The processes (pid, command line) whose mount namespace is `namespace`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and namespace_of(entry) == namespace:
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    found.append((int(entry), f.read().replace(b"\0", b" ").strip()))
            except OSError:
                pass
    return found


def tree(top):
    """Every folder (None) and file (its bytes) under `top`, by relative path."""
    found = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, top)] = None if name in folders else read(path)
    return found


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# Bytes that a transfer must keep: every byte value, lines, a long run
# without a line feed, a last line without one.
random_bytes = random.Random(20240501).randbytes
BLOB = bytes(range(256)) * 16 + b"line\n" * 300 + random_bytes(300000) + b"no line feed"

# The command with both kinds of quotes and what a user gets from it: single
# quotes keep double quotes, `$` and operators; double quotes keep single
# quotes and operators and expand `$USER`; quoted pieces join their word.
QUOTED = ("echo \"it's\" 'say \"hi\"' \"$USER\" '$USER' a\"b c\"'d e'f"
          " \"x | y > z\" '<in'")


class Sshd(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the test's sshd logs root in, in a mount namespace")
        self.needs(sshd=SSHD, ssh=SSH, ssh_keygen=SSH_KEYGEN, unshare=UNSHARE, nsenter=NSENTER,
                   mount=MOUNT)
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="korvat-sshd-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.user = pwd.getpwuid(0).pw_name
        self.home = self.path("home")
        self.shell = self.path("shell", os.path.basename(KORVAT))
        os.makedirs(self.path("home", ".ssh"), mode=0o700)
        os.makedirs(self.path("shell"))
        shutil.copy(KORVAT, self.shell)
        os.chmod(self.shell, 0o755)
        self.make_keys()
        self.write_accounts()
        self.start_sshd()

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def make_keys(self):
        for key in (self.path("host_ed25519"), self.path("home", ".ssh", "id_ed25519")):
            subprocess.run([SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "korvat-test",
                            "-f", key], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, timeout=CLIENT_TIMEOUT)
        shutil.copy(self.path("home", ".ssh", "id_ed25519.pub"),
                    self.path("home", ".ssh", "authorized_keys"))
        with open(self.path("host_ed25519.pub")) as f:
            kind, key = f.read().split()[:2]
        with open(self.path("known_hosts"), "w") as f:
            f.write("%s %s %s\n" % (HOST, kind, key))

    def write_accounts(self):
        """The copies of /etc/passwd and /etc/shadow for the namespace: the
        user's home and login shell are the test's; the shadow file holds
        that user alone, with no password and no ageing, so that the account
        takes a key whatever state it has on this machine."""
        with open("/etc/passwd") as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            fields = line.split(":")
            if fields[0] == self.user:
                fields[5:7] = [self.home, self.shell]
                lines[i] = ":".join(fields)
        with open(self.path("passwd"), "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.path("passwd"), 0o644)
        self.shadow = ""
        if os.path.exists("/etc/shadow"):
            self.shadow = self.path("shadow")
            with open(self.shadow, "w") as f:
                f.write("%s:*:::::::\n" % self.user)
            os.chmod(self.shadow, 0o600)

    def write_configs(self, port):
        with open(self.path("sshd_config"), "w") as f:
            f.write("ListenAddress 127.0.0.1:%d\n" % port
                    + "HostKey %s\n" % self.path("host_ed25519")
                    + "PidFile none\n"
                    "UsePAM no\n"
                    "PermitRootLogin prohibit-password\n"
                    "AllowUsers %s\n" % self.user
                    + "AuthenticationMethods publickey\n"
                    "AuthorizedKeysFile %s\n" % self.path("home", ".ssh", "authorized_keys")
                    + "StrictModes no\n"
                    "PasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\n"
                    "PermitTTY no\n"
                    "PermitUserEnvironment no\n"
                    "X11Forwarding no\n"
                    "AllowTcpForwarding no\n"
                    "AllowAgentForwarding no\n"
                    "UseDNS no\n"
                    "PrintMotd no\n"
                    "LogLevel VERBOSE\n"
                    + "".join('SetEnv "%s=%s"\n' % item for item in SANITIZERS.items())
                    + ("Subsystem sftp %s\n" % SFTP_SERVER if SFTP_SERVER else ""))
        self.ssh_config = self.path("ssh_config")
        with open(self.ssh_config, "w") as f:
            f.write("Host %s\n" % HOST
                    + "  HostName 127.0.0.1\n"
                    "  Port %d\n" % port
                    + "  User %s\n" % self.user
                    + "  IdentityFile %s\n" % self.path("home", ".ssh", "id_ed25519")
                    + "  IdentitiesOnly yes\n"
                    "  BatchMode yes\n"
                    "  HostKeyAlias %s\n" % HOST
                    + "  UserKnownHostsFile %s\n" % self.path("known_hosts")
                    + "  GlobalKnownHostsFile /dev/null\n"
                    "  StrictHostKeyChecking yes\n"
                    "  CheckHostIP no\n"
                    "  UpdateHostKeys no\n"
                    "  ControlMaster no\n"
                    "  ControlPath none\n"
                    "  RequestTTY no\n"
                    "  ForwardAgent no\n"
                    "  ForwardX11 no\n"
                    "  ConnectTimeout %d\n" % CLIENT_TIMEOUT
                    + "  LogLevel ERROR\n")

    def start_sshd(self):
        """sshd on a free port, in its mount namespace, once its port gives
        the server's greeting. Another program may take the port between
        free_port() and sshd's bind: then again with another."""
        self.log = self.path("sshd.log")
        for _ in range(5):
            port = free_port()
            self.write_configs(port)
            with open(self.log, "wb") as log:
                self.sshd = subprocess.Popen(
                    [UNSHARE, "--mount", "--propagation", "private", sys.executable, "-c",
                     IN_NAMESPACE, MOUNT, self.path("passwd"), self.shadow, SSHD,
                     self.path("sshd_config")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                    start_new_session=True)
            ready = self.sshd.stdout.readline()
            self.sshd.stdout.close()
            if ready != b"ready\n":
                self.sshd.wait(timeout=CLIENT_TIMEOUT)
                self.skipTest("cannot make a mount namespace for sshd: %s"
                              % read(self.log).decode(errors="replace").strip())
            self.namespace = namespace_of(self.sshd.pid)
            self.assertNotEqual(self.namespace, namespace_of("self"))
            self.addCleanup(self.stop_sshd, self.sshd)
            if self.greets(port):
                return
            self.assertIn(b"Address already in use", read(self.log), self.sshd_log())
        self.fail("sshd found no free port: %s" % self.sshd_log())

    def greets(self, port):
        """Waits until sshd's port sends the server's greeting (True), or sshd
        ends (False)."""
        deadline = time.monotonic() + CLIENT_TIMEOUT
        while self.sshd.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=CLIENT_TIMEOUT) as s:
                    if s.recv(8) == b"SSH-2.0-":
                        return True
            except OSError:
                pass
            self.assertLess(time.monotonic(), deadline, "sshd did not listen: " + self.sshd_log())
            time.sleep(0.02)
        return False

    def stop_sshd(self, sshd):
        """Ends sshd, waits until no process is left in its namespace (which
        then goes, with its mounts), and checks that none of them reached
        the test's own mounts. A process that outlives its connection (a
        program that the shell left behind) fails the test."""
        if sshd.poll() is None:
            sshd.terminate()
        sshd.wait(timeout=CLIENT_TIMEOUT)
        deadline = time.monotonic() + 3 * TIMEOUT
        left = processes_in(self.namespace)
        while left and time.monotonic() < deadline:
            time.sleep(0.02)
            left = processes_in(self.namespace)
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.assertEqual(left, [], "processes left in sshd's namespace")
        self.assertFalse({"/etc/passwd", "/etc/shadow"} & mount_points())
        with open("/etc/passwd") as f:
            self.assertNotIn(self.shell, f.read())

    def sshd_log(self):
        return "\nthe end of sshd's log:\n" + read(self.log)[-LOG_TAIL:].decode(errors="replace")

    def client(self, args, cwd=None, stdin=None, input=None, **env):
        """A client program run in sshd's namespace (the user's home there is
        the test's)."""
        return subprocess.run([NSENTER, "--target", str(self.sshd.pid), "--mount",
                               "--wd=" + (cwd or self.tmp)] + args,
                              env=base_env(HOME=self.home, **env), stdin=stdin, input=input,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=CLIENT_TIMEOUT, preexec_fn=ends_with_the_test)

    def ssh(self, command, **kwargs):
        if "stdin" not in kwargs and "input" not in kwargs:
            kwargs["stdin"] = subprocess.DEVNULL
        return self.client([SSH, "-F", self.ssh_config, HOST, command], **kwargs)

    def directly(self, command, input=None):
        """The login shell run on `command` as sshd runs it (named by its
        file's name, in the home, with the variables that sshd sets), but
        without sshd."""
        return subprocess.run([os.path.basename(self.shell), "-c", command],
                              executable=self.shell, cwd=self.home, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              env=dict(PATH=base_env()["PATH"], HOME=self.home,
                                       USER=self.user, LOGNAME=self.user, SHELL=self.shell,
                                       **SANITIZERS),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=CLIENT_TIMEOUT, preexec_fn=default_signals)

    def assertDone(self, done, what):
        self.assertEqual((done.returncode, done.stderr), (0, b""),
                         "%s failed: %s" % (what, self.sshd_log()))

    def needs(self, **programs):
        for name, path in programs.items():
            if not path:
                self.skipTest("%s is not installed" % name.replace("_", "-"))

    def test_commands_run_through_the_login_shell(self):
        """A pipeline, quotes, and what sshd gives the session: the home as
        the current folder and the login shell in SHELL."""
        for command, out in (("echo hi | tr a-z A-Z", b"HI\n"),
                             (QUOTED, b"it's say \"hi\" %s $USER ab cd ef x | y > z <in\n"
                              % self.user.encode()),
                             ("pwd", (self.home + "\n").encode()),
                             ("echo $SHELL", (self.shell + "\n").encode())):
            with self.subTest(command):
                done = self.ssh(command)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, out, b""),
                                 self.sshd_log())
                direct = self.directly(command)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (direct.returncode, direct.stdout, direct.stderr))

    def test_statuses_reach_the_caller(self):
        """ssh ends with the remote command's status; a missing command's
        message comes on ssh's standard error; a blank command is no
        command, and leaves 0."""
        for command, status in (("exit 3", 3), ("false", 1),
                                ("korvat-no-such-command", 127), ("   ", 0)):
            with self.subTest(command):
                done = self.ssh(command)
                self.assertEqual(done.returncode, status, "standard error %r%s"
                                 % (done.stderr, self.sshd_log()))
                direct = self.directly(command)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (direct.returncode, direct.stdout, direct.stderr))
                if status == 127:
                    self.assertIn(b"korvat-no-such-command", done.stderr)
                    self.assertIn(b"command not found", done.stderr)
                else:
                    self.assertEqual((done.stdout, done.stderr), (b"", b""))

    def test_standard_input_reaches_the_remote_program(self):
        """What ssh reads passes, byte for byte, to the program that the
        login shell starts: from a pipe, from a file, into a file."""
        source = self.path("lines")
        write(source, b"".join(b"line %d\n" % i for i in range(1000)))
        write(self.path("blob"), BLOB)
        done = self.ssh("tr a-z A-Z", input=b"a\nb\n")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"A\nB\n", b""))
        with open(source, "rb") as stdin:
            done = self.ssh("wc -l", stdin=stdin)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"1000\n", b""))
        with open(self.path("blob"), "rb") as stdin:
            done = self.ssh("cat > copy", stdin=stdin)
        self.assertDone(done, "ssh host 'cat > copy'")
        self.assertEqual(read(self.path("home", "copy")), BLOB)

    def test_scp_legacy_protocol_both_ways(self):
        """scp -O runs `scp -t` (to the host) and `scp -f` (from it) through
        the login shell, whose standard output is the protocol's channel."""
        self.needs(scp=SCP)
        write(self.path("local", "up"), BLOB)
        write(self.path("home", "down"), BLOB[::-1])
        for args, got, want in ((["local/up", HOST + ":" + self.path("home", "up")],
                                 self.path("home", "up"), BLOB),
                                ([HOST + ":" + self.path("home", "down"), "local/down"],
                                 self.path("local", "down"), BLOB[::-1])):
            with self.subTest(args[0]):
                done = self.client([SCP, "-O", "-F", self.ssh_config, "-q"] + args)
                self.assertDone(done, "scp -O %s" % " ".join(args))
                self.assertEqual(read(got), want)

    def test_sftp_both_ways(self):
        """The sftp subsystem: sshd runs sftp-server through the login shell."""
        self.needs(sftp=SFTP, sftp_server=SFTP_SERVER)
        write(self.path("local", "up"), BLOB)
        write(self.path("home", "down"), BLOB[::-1])
        write(self.path("batch"), ("put %s %s\nget %s %s\n"
                                   % (self.path("local", "up"), self.path("home", "up"),
                                      self.path("home", "down"),
                                      self.path("local", "down"))).encode())
        done = self.client([SFTP, "-F", self.ssh_config, "-q", "-b", self.path("batch"), HOST])
        self.assertEqual((done.returncode, done.stderr), (0, b""), self.sshd_log())
        self.assertEqual(read(self.path("home", "up")), BLOB)
        self.assertEqual(read(self.path("local", "down")), BLOB[::-1])

    def test_rsync_both_ways(self):
        """rsync -e ssh runs `rsync --server` through the login shell, to the
        host and from it: a tree with a folder, an empty file and binary
        data arrives whole."""
        self.needs(rsync=RSYNC)
        files = {"a": BLOB, "empty": b"", "sub": None, os.path.join("sub", "b"): b"b\n" * 1000}
        for name, data in files.items():
            if data is not None:
                write(self.path("local", "out", name), data)
                write(self.path("home", "there", name), data[::-1])
        ssh = "%s -F %s" % (SSH, self.ssh_config)
        for source, target, want in (
                (self.path("local", "out") + "/", HOST + ":" + self.path("home", "got"),
                 files),
                (HOST + ":" + self.path("home", "there") + "/", self.path("local", "back"),
                 {k: v if v is None else v[::-1] for k, v in files.items()})):
            with self.subTest(source):
                done = self.client([RSYNC, "-a", "-e", ssh, source, target])
                self.assertDone(done, "rsync %s %s" % (source, target))
                self.assertEqual(tree(target.split(":")[-1]), want)

    def test_git_clone_and_push_over_ssh(self):
        """git clone runs git-upload-pack, git push git-receive-pack, through
        the login shell, against a bare repository on the host."""
        self.needs(git=GIT)
        # git takes the ssh program from GIT_SSH without a shell of its own
        git_ssh = self.path("git-ssh")
        with open(git_ssh, "w") as f:
            f.write("#!%s\nimport os, sys\nos.execv(%r, [%r, '-F', %r] + sys.argv[1:])\n"
                    % (sys.executable, SSH, SSH, self.ssh_config))
        os.chmod(git_ssh, 0o755)
        env = dict(GIT_SSH=git_ssh, GIT_SSH_VARIANT="ssh", GIT_CONFIG_NOSYSTEM="1",
                   GIT_AUTHOR_NAME="k", GIT_AUTHOR_EMAIL="k@example.invalid",
                   GIT_COMMITTER_NAME="k", GIT_COMMITTER_EMAIL="k@example.invalid")

        def git(*args, cwd=None):
            done = self.client([GIT] + list(args), cwd=cwd, **env)
            self.assertEqual(done.returncode, 0,
                             b"git %s: %s" % (" ".join(args).encode(), done.stderr)
                             + self.sshd_log().encode())
            return done.stdout

        origin = self.path("origin")
        write(os.path.join(origin, "blob"), BLOB)
        write(os.path.join(origin, "dir", "text"), b"text\n")
        git("init", "-q", "-b", "main", origin)
        git("add", ".", cwd=origin)
        git("commit", "-q", "-m", "first", cwd=origin)
        bare = self.path("home", "bare.git")
        git("clone", "-q", "--bare", origin, bare)

        clone = self.path("local", "clone")
        git("clone", "-q", HOST + ":" + bare, clone)
        self.assertEqual({k: v for k, v in tree(clone).items() if not k.startswith(".git")},
                         {"blob": BLOB, "dir": None, os.path.join("dir", "text"): b"text\n"})
        self.assertEqual(git("rev-parse", "HEAD", cwd=clone),
                         git("rev-parse", "main", cwd=origin))

        write(os.path.join(clone, "pushed"), BLOB[::-1])
        git("add", "pushed", cwd=clone)
        git("commit", "-q", "-m", "second", cwd=clone)
        git("push", "-q", "origin", "main", cwd=clone)
        self.assertEqual(git("--git-dir", bare, "rev-parse", "main"),
                         git("rev-parse", "HEAD", cwd=clone))
        self.assertEqual(git("--git-dir", bare, "show", "main:pushed"), BLOB[::-1])


if __name__ == "__main__":
    unittest.main()
