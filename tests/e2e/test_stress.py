"""Stress: a 100,000-line script, a 1,000-stage pipeline, a line with 1,000
here-documents, 10,000 environment variables. Everything must finish with
the right result, and memory must not grow with the number of lines run."""
import os
import random
import resource
import subprocess
import sys
import unittest

from harness import KORVAT, TempDir, base_env, fd_probe, probed_fds, read

SANITIZER_MARKS = (b"Sanitizer", b"runtime error:")


# The last line of a measured script: a child of korvat notes korvat's peak
# resident size so far (the high-water mark of its own memory, which starts
# afresh at its execve), in KB, into the file peak.
PEAK_LINE = ("%s -c \"import os; print([l.split()[1] for l in open('/proc/%%d/status' "
             "%% os.getppid()) if l.startswith('VmHWM')][0])\" > peak" % sys.executable)


def run_file(path, cwd, env=None, for_peak=False, timeout=900):
    """korvat on the script file; (status, stderr). With for_peak, the peak
    resident size of korvat is noted in cwd/peak."""
    env = dict(env or base_env())
    if for_peak:
        # freed blocks are reused at once, so that the peak shows live memory
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        with open(path, "a") as f:
            f.write(PEAK_LINE + "\n")
    with open(path, "rb") as stdin, open(os.path.join(cwd, ".err"), "wb+") as err:
        proc = subprocess.run([KORVAT], cwd=cwd, env=env, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
        err.seek(0)
        return proc.returncode, err.read()


def mixed_line(i):
    """Line i of the mixed script: builtins, redirections, here-documents,
    pipelines of builtins, expansions, rejected lines, lookups that fail,
    and now and then a program."""
    k = i % 25
    lines = [
        "echo line %d > out" % i,
        "export KV_%d=v%d" % (i % 50, i),
        "unset KV_%d" % ((i + 25) % 50),
        "pwd >> pw",
        "cd sub",
        "cd ..",
        "echo $KV_1 \"$HOME\" '$KV_2' | echo x > /dev/null",
        "echo a | | b",
        "cat < in.txt > c2" if i % 1000 == 8 else "echo < in.txt > c2",
        "echo $? > code",
        "echo \"a  b\" 'c d' > w",
        "kv_nosuch_%d" % (i % 7),
        "echo $KV_%d$KV_%d > e" % (i % 50, (i + 1) % 50),
        ("cat << E > hd\n$KV_3 body\nE" if i % 1000 == 13 else "echo << E > hd\nbody $KV_3\nE"),
        "echo -n -n a > o3",
        "echo 'x|y' \"<z>\" > q",
        ">> o4",
        "echo $ $$ $?x",
        "export KV_X+=a",
        "unset KV_X",
        "echo done %d >> log" % i if i % 100 == 95 else "echo f",
        "pwd | echo p",
        "echo t > t1 > t2",
        "echo \t tab",
        "echo x",
    ]
    return lines[k]


class ManyLines(unittest.TestCase):
    def script(self, tmp, name, count):
        """count mixed lines, then one that marks the end."""
        lines = [mixed_line(i) for i in range(count)]
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\necho end > end\n")
        return path

    def test_100000_lines_and_memory_that_does_not_grow(self):
        peaks = {}
        with TempDir() as tmp:
            os.mkdir(os.path.join(tmp, "sub"))
            with open(os.path.join(tmp, "in.txt"), "w") as f:
                f.write("in\n")
            for count in (1000, 100000):
                with self.subTest(count=count):
                    for name in ("log", "end"):
                        if os.path.exists(os.path.join(tmp, name)):
                            os.remove(os.path.join(tmp, name))
                    path = self.script(tmp, ".script", count)
                    status, err = run_file(path, tmp, for_peak=True)
                    peaks[count] = int(read(os.path.join(tmp, "peak")))
                    for mark in SANITIZER_MARKS:
                        self.assertNotIn(mark, err)
                    self.assertEqual(read(os.path.join(tmp, "end")), b"end\n")
                    self.assertEqual(status, 0)
                    self.assertEqual(read(os.path.join(tmp, "log")),
                                     b"".join(b"done %d\n" % i for i in range(95, count, 100)))
                    self.assertEqual(err.count(b": command not found\n"), count // 25)
                    self.assertEqual(read(os.path.join(tmp, "c2")), b"\n")
        # 99,000 more lines may not make the peak grow by more than the
        # whole peak after 1,000 lines
        self.assertLess(peaks[100000] - peaks[1000], peaks[1000], peaks)
        print("\npeak RSS in KB: %s" % sorted(peaks.items()))


def run_with_pid(script, cwd, preexec_fn=None, env=None):
    """korvat with a script that names korvat's own process id."""
    proc = subprocess.Popen([KORVAT], cwd=cwd, env=env or base_env(), stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=preexec_fn)
    _, err = proc.communicate(script(proc.pid).encode(), timeout=900)
    return proc.returncode, err


class LongLines(unittest.TestCase):
    def test_a_1000_stage_pipeline(self):
        with TempDir() as tmp:
            line = "echo x" + " | cat" * 998 + " | wc -c > out\n"
            status, err = run_with_pid(lambda pid: line + fd_probe(pid, "fds"), tmp)
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(read(os.path.join(tmp, "out")).strip(), b"2")
            self.assertEqual(probed_fds(os.path.join(tmp, "fds")),
                             [0, 1, 2])

    def test_a_line_with_1000_here_documents(self):
        """Each of 1,000 commands gets its own here-document; all of them are
        held open until the line runs, above the usual soft limit."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
        if want < 2100:
            self.skipTest("the hard descriptor limit %d is too low" % hard)

        def raise_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

        with TempDir() as tmp:
            line = " | ".join("cat << E%d >> out" % i for i in range(1000))
            bodies = "".join("body %d $KV_A\nE%d\n" % (i, i) for i in range(1000))
            env = base_env(KV_A="v")
            status, err = run_with_pid(lambda pid: line + "\n" + bodies + fd_probe(pid, "fds"),
                                       tmp, preexec_fn=raise_limit, env=env)
            self.assertEqual((status, err), (0, b""))
            got = sorted(read(os.path.join(tmp, "out")).split(b"\n")[:-1])
            self.assertEqual(got, sorted(b"body %d v" % i for i in range(1000)))
            self.assertEqual(probed_fds(os.path.join(tmp, "fds")),
                             [0, 1, 2])


class ManyVariables(unittest.TestCase):
    def run_lines(self, lines, tmp, env):
        """Runs the script of `lines` from a file in `tmp`; it must end with
        status 0 and nothing on standard error."""
        path = os.path.join(tmp, ".script")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        status, err = run_file(path, tmp, env=env)
        self.assertEqual((status, err), (0, b""))

    def test_10000_variables_with_export_unset_and_env(self):
        """10,000 variables from the start-up environment and 10,000 more by
        export, in shuffled order; env lists the first, children get all;
        unset takes the first away again."""
        rng = random.Random(7)
        env = base_env()
        started = ["KS_%05d" % i for i in range(10000)]
        for name in started:
            env[name] = "s" + name[3:]
        exported = ["KX_%05d" % i for i in range(10000)]
        rng.shuffle(exported)
        rng.shuffle(started)
        lines = []
        for k in range(0, 10000, 500):
            lines.append("export " + " ".join("%s=x%s" % (n, n[3:]) for n in exported[k:k + 500]))
        lines += ["env | wc -l > env1", "/usr/bin/env | wc -l > child1", "export | wc -l > export1",
                  "echo $KX_04242 $KS_00042 > values"]
        for k in range(0, 10000, 500):
            lines.append("unset " + " ".join(started[k:k + 500]))
        lines += ["env | wc -l > env2", "/usr/bin/env | wc -l > child2", "export | wc -l > export2",
                  "/usr/bin/env | grep -c ^KX_ > kx"]
        base = len(base_env())
        with TempDir() as tmp:
            self.run_lines(lines, tmp, env)
            counts = {name: int(read(os.path.join(tmp, name)))
                      for name in ("env1", "child1", "export1", "env2", "child2", "export2", "kx")}
            self.assertEqual(counts, {"env1": base + 10000, "child1": base + 20000,
                                      "export1": base + 20000, "env2": base, "child2": base + 10000,
                                      "export2": base + 10000, "kx": 10000})
            self.assertEqual(read(os.path.join(tmp, "values")), b"x04242 s00042\n")

    def test_listings_between_edits_show_the_order_of_the_moment(self):
        """Shuffled new names, updates, declarations without a value and
        removals, with export, env and a child's environment written out
        between them: each listing is the sorted list of that moment."""
        rng = random.Random(11)
        env = base_env(KS_0042="s")
        model = {k: (v, True) for k, v in env.items()}
        names = ["KE_%04d" % i for i in range(4000)] + ["KE_%04d_LONGER" % i for i in range(500)]
        rng.shuffle(names)
        lines, expected = [], []
        for k in range(0, len(names), 300):
            args = []
            for n in names[k:k + 300]:
                if rng.random() < 0.1:
                    args.append(n)
                    model.setdefault(n, (None, False))
                else:
                    args.append("%s=v%d" % (n, k))
                    model[n] = ("v%d" % k, model.get(n, (None, False))[1])
            lines.append("export " + " ".join(args))
            gone = rng.sample(sorted(model), 40)
            lines.append("unset " + " ".join(gone))
            for n in gone:
                del model[n]
            # a start-up name removed, and made again later: no longer original
            if k == 600:
                lines.append("unset KS_0042")
                model.pop("KS_0042", None)
            if k == 1200:
                lines.append("export KS_0042=back")
                model["KS_0042"] = ("back", False)
            snap = len(expected)
            lines += ["export > x%d" % snap, "env > e%d" % snap, "/usr/bin/env > c%d" % snap]
            expected.append(dict(model))
        with TempDir() as tmp:
            self.run_lines(lines, tmp, env)
            for snap, state in enumerate(expected):
                order = sorted(state, key=lambda n: n.encode())
                listing = "".join("declare -x %s\n" % n if state[n][0] is None else
                                  'declare -x %s="%s"\n' % (n, state[n][0]) for n in order)
                self.assertEqual(read(os.path.join(tmp, "x%d" % snap)).decode(), listing, snap)
                env_lines = "".join("%s=%s\n" % (n, state[n][0]) for n in order
                                    if state[n][1])
                self.assertEqual(read(os.path.join(tmp, "e%d" % snap)).decode(), env_lines, snap)
                child = sorted(read(os.path.join(tmp, "c%d" % snap)).decode().splitlines())
                self.assertEqual(child, sorted("%s=%s" % (n, state[n][0]) for n in order
                                               if state[n][0] is not None), snap)


if __name__ == "__main__":
    unittest.main()
