#!/usr/bin/env python3
"""The peer table of bench/compare.sh: korvat against dash, bash and, where
they are installed, mksh and busybox ash, on the same scripts with the same
environment, as whole processes.

    bench/peers.py --work DIR --runner ALTERNATE --floor FLOOR --korvat KORVAT
                   [--markdown] [--quick] [--callgrind] [--only REGEX]

Every row is timed by the runner (bench/alternate.c): interleaved rounds,
each shell and the row's floors once per round, each round starting with the
next of them in turn; every run started with posix_spawn and reaped with
wait4, whose rusage gives its peak resident size. The table shows, per
shell, the tenth percentile and the median of the wall times, the floors'
beside them (the here-document rows have a second one, "memory file"),
korvat's tenth percentile over dash's and over each floor's;
then the peak resident sizes (medians); then, for the rows that start no
program, the instructions counted by callgrind (valgrind), which the load
of the machine does not change.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

# ---- the scripts -------------------------------------------------------------


def put(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def environment_file(work, name, extra):
    """The environment of every run of a row: the one the bench was started
    with (strings holding a line feed left out), then `extra` NAME=value
    strings."""
    lines = ["%s=%s" % (k, v) for k, v in os.environ.items() if "\n" not in k + v]
    return put(work, name, "".join(line + "\n" for line in lines + extra))


def make_scripts(work):
    s = {"null": "/dev/null"}
    s["empty"] = put(work, "empty.txt", "")
    for n in (500, 1000, 1500, 5000, 20000):
        s["echo%d" % n] = put(work, "echo%d.txt" % n, "echo hello world\n" * n)
    s["true1000"] = put(work, "true1000.txt", "/bin/true\n" * 1000)
    s["true200"] = put(work, "true200.txt", "/bin/true\n" * 200)
    s["pipe"] = put(work, "pipe.txt", "echo x" + " | cat" * 200 + "\n")
    head, tail = "echo ", " > /dev/null\n"
    for size, name in ((10_000, "10k"), (100_000, "100k"), (1_000_000, "1m")):
        s["line" + name] = put(work, "line%s.txt" % name,
                               head + "w" * (size - len(head) - len(tail) + 1) + tail)
    # 100,000 words of nine bytes, each followed by a blank: a line of about
    # 1,000,000 bytes
    s["words"] = put(work, "words.txt",
                     head + " ".join("w%08d" % i for i in range(100_000)) + tail)
    unit = "a line of a here-document body, 48 bytes long.\n"
    for size, name in ((64 << 10, "64k"), (1 << 20, "1m"), (10_000_000, "10m"),
                       (100_000_000, "100m")):
        body = unit * (size // len(unit))
        body += "x" * (size - len(body) - 1) + "\n"
        s["heredoc" + name] = put(work, "heredoc%s.txt" % name,
                                  "cat << E > /dev/null\n" + body + "E\n")
    s["exportwc"] = put(work, "exportwc.txt", "export | wc -l\n")
    names = ["N%d" % i for i in range(100_000)]
    random.Random(12).shuffle(names)
    s["exportlines"] = put(work, "exportlines.txt", "".join("export %s=x\n" % n for n in names))
    s["exportone"] = put(work, "exportone.txt", "export " + " ".join("%s=x" % n for n in names)
                         + "\n")
    s["env"] = environment_file(work, "env.txt", [])
    s["env10k"] = environment_file(
        work, "env10k.txt", ["V%05d=value-of-variable-%05d" % (i, i) for i in range(10_000)])
    # short ones: 100,000 of them still fit the kernel's limit on an
    # environment (2 MB with an 8 MB stack)
    s["env100k"] = environment_file(work, "env100k.txt", ["V%05d=x" % i for i in range(100_000)])
    return s


# ---- the rows ------------------------------------------------------------------
# name, input (a script on standard input), -c text (None: none), environment,
# timed rounds (full mode), floor (argv; FLOOR stands for bench/floor.c's
# program), callgrind (0 no, 1 every shell, 2 korvat and dash), shells left
# out (they take too long), whether the instructions per byte of the script
# are shown, the floors beyond the first ({name: argv}).
def rows(s):
    cat = ["/bin/cat"]
    true = ["/bin/true"]
    heredoc_floor = ["FLOOR", "pipe", "/bin/cat"]
    # the body stored whole before cat starts, as korvat stores one larger
    # than a pipe
    heredoc_floors = {"memory file": ["FLOOR", "memfile", "/bin/cat"]}
    r = []

    def row(name, script, runs, floor, count=0, text=None, env="env", skip=(), per_byte=False,
            floors=None):
        r.append(dict(name=name, input=s[script], text=text, env=s[env], runs=runs,
                      floors={"floor": floor, **(floors or {})}, count=count, skip=set(skip),
                      per_byte=per_byte))

    row("start-up (< /dev/null)", "null", 200, true, count=1)
    row("-c 'exit 0'", "null", 200, true, count=1, text="exit 0")
    row("-c /bin/true", "null", 200, ["FLOOR", "spawn", "1", "/bin/true"], text="/bin/true")
    for n in (500, 1000, 1500, 5000):
        row("%s echo lines" % format(n, ","), "echo%d" % n, 100, cat, count=1)
    row("20,000 echo lines", "echo20000", 40, cat, count=1)
    row("1,000 x /bin/true", "true1000", 20, ["FLOOR", "spawn", "1000", "/bin/true"])
    row("echo x through 200 cat", "pipe", 60, ["FLOOR", "pipeline", "200"])
    row("one 10 KB line", "line10k", 100, cat, count=1)
    row("one 100 KB line", "line100k", 40, cat, count=1)
    row("one 1 MB line", "line1m", 10, cat, count=1, per_byte=True)
    row("1 MB line of 100,000 words", "words", 10, cat, count=1, per_byte=True)
    row("64 KiB here-document", "heredoc64k", 50, heredoc_floor, floors=heredoc_floors)
    row("1 MiB here-document", "heredoc1m", 20, heredoc_floor, floors=heredoc_floors)
    row("10 MB here-document", "heredoc10m", 10, heredoc_floor, floors=heredoc_floors)
    row("100 MB here-document", "heredoc100m", 5, heredoc_floor, floors=heredoc_floors)
    row("10,000 variables: empty input", "empty", 20, true, count=2, env="env10k")
    row("10,000 variables: 200 x /bin/true", "true200", 10, ["FLOOR", "spawn", "200", "/bin/true"],
        env="env10k")
    row("10,000 variables: export | wc -l", "exportwc", 10, ["/usr/bin/env"], env="env10k")
    # bash takes about 38 s to start with 100,000 variables
    row("100,000 variables: empty input", "empty", 10, true, env="env100k", skip=["bash"])
    row("100,000 variables: export | wc -l", "exportwc", 10, ["/usr/bin/env"], env="env100k",
        skip=["bash"])
    row("100,000 export lines", "exportlines", 3, cat)
    row("100,000 exports in one line", "exportone", 3, cat)
    return r


# ---- running -------------------------------------------------------------------


def shells(korvat):
    found = [("korvat", [korvat]), ("dash", [shutil.which("dash")]),
             ("bash", [shutil.which("bash"), "--norc", "--noprofile"])]
    if shutil.which("mksh"):
        found.append(("mksh", [shutil.which("mksh")]))
    if shutil.which("busybox"):
        found.append(("busybox ash", [shutil.which("busybox"), "ash"]))
    return found


def run_row(args, row, peers):
    runs = row["runs"]
    warmup = 0 if runs <= 3 else 1
    if args.quick:
        runs = max(1, runs // 5)
    commands = []
    for name, argv in peers:
        if name in row["skip"]:
            continue
        commands += ["--", name] + argv + (["-c", row["text"]] if row["text"] is not None else [])
    for name, argv in row["floors"].items():
        commands += ["--", name] + [args.floor if a == "FLOOR" else a for a in argv]
    out = subprocess.run([args.runner, "-j", "-r", str(runs), "-w", str(warmup), "-i",
                          row["input"], "-e", row["env"]] + commands,
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    results = {}
    for line in out.splitlines():
        got = json.loads(line)
        if "name" in got:
            results[got["name"]] = got
    return results


def callgrind(args, row, peers, work):
    """Instructions of each shell's run of the row, korvat and dash only
    when the row says 2."""
    counts = {}
    for name, argv in peers:
        if name in row["skip"] or (row["count"] == 2 and name not in ("korvat", "dash")):
            continue
        log = os.path.join(work, "callgrind.log")
        command = [shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=/dev/null",
                   "--log-file=" + log] + argv
        if row["text"] is not None:
            command += ["-c", row["text"]]
        subprocess.run([args.runner, "-j", "-r", "1", "-w", "0", "-i", row["input"], "-e",
                        row["env"], "--", name] + command, stdout=subprocess.DEVNULL, check=True)
        with open(log) as f:
            found = re.search(r"Collected : (\d+)", f.read())
        if found:
            counts[name] = int(found.group(1))
    return counts


def p10(values):
    values = sorted(values)
    return values[max(0, -(-len(values) * 10 // 100) - 1)]


# ---- the tables ----------------------------------------------------------------


def t(seconds):
    if seconds < 1e-3:
        return "%.0f us" % (seconds * 1e6)
    if seconds < 1:
        return "%.2f ms" % (seconds * 1e3)
    return "%.2f s" % seconds


def mb(kb):
    return "%.1f MB" % (kb / 1024) if kb >= 10240 else "%.2f MB" % (kb / 1024)


def ir(n):
    return "%.2f M" % (n / 1e6) if n >= 1e5 else "%.0f k" % (n / 1e3)


def print_table(head, body, markdown, right_from=1):
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join(["---"] * right_from + ["---:"] * (len(head) - right_from)) + "|")
        for r in body:
            print("| " + " | ".join(c.replace("|", "\\|") for c in r) + " |")
        return
    widths = [max(len(x[i]) for x in [head] + body) for i in range(len(head))]
    for r in [head] + body:
        print("  ".join(c.ljust(widths[i]) if i < right_from else c.rjust(widths[i])
                        for i, c in enumerate(r)))


def tables(results, peers, markdown):
    names = [name for name, _ in peers]
    # every floor that a row of these results has, the plain one first
    floors = list(dict.fromkeys(name for row, _ in results for name in row["floors"]))
    if markdown:
        print("<!-- bench table: generated by bench/compare.sh --markdown -->")
    print("Wall time, tenth percentile / median of the interleaved runs:" if not markdown else
          "**Wall time**, tenth percentile / median of the interleaved runs:")
    print()
    head = ["row"] + names + floors + ["k/dash p10"] + ["k/%s p10" % f for f in floors]
    body = []
    for row, res in results:
        cells = [row["name"]]
        for name in names + floors:
            got = res.get(name)
            cells.append("%s / %s" % (t(p10(got["wall"])), t(statistics.median(got["wall"])))
                         if got else "")
        k = p10(res["korvat"]["wall"])
        cells.append("%.2f" % (k / p10(res["dash"]["wall"])))
        for name in floors:
            cells.append("%.2f" % (k / p10(res[name]["wall"])) if name in res else "")
        body.append(cells)
    print_table(head, body, markdown)
    print()
    print("Peak resident size (wait4), median of the runs:" if not markdown else
          "**Peak resident size** (wait4), median of the runs:")
    print()
    head = ["row"] + names + floors + ["k/dash"]
    body = []
    for row, res in results:
        cells = [row["name"]]
        for name in names + floors:
            got = res.get(name)
            cells.append(mb(statistics.median(got["rss"])) if got else "")
        cells.append("%.2f" % (statistics.median(res["korvat"]["rss"]) /
                               statistics.median(res["dash"]["rss"])))
        body.append(cells)
    print_table(head, body, markdown)
    counted = [(row, res) for row, res in results if res.get("ir")]
    if counted:
        print()
        print("Instructions (callgrind):" if not markdown else "**Instructions** (callgrind):")
        print()
        head = ["row"] + names + ["k/dash", "korvat per byte"]
        body = []
        for row, res in counted:
            counts = res["ir"]
            cells = [row["name"]] + [ir(counts[n]) if n in counts else "" for n in names]
            cells.append("%.2f" % (counts["korvat"] / counts["dash"]) if "dash" in counts else "")
            cells.append("%.1f" % (counts["korvat"] / os.path.getsize(row["input"]))
                         if row["per_byte"] else "")
            body.append(cells)
        print_table(head, body, markdown)
    programs = [(row, res) for row, res in results if row["name"] == "1,000 x /bin/true"]
    if programs:
        row, res = programs[0]
        floor_wall, floor_cpu = p10(res["floor"]["wall"]), statistics.median(res["floor"]["cpu"])
        parts = []
        for name in names:
            if name in res:
                parts.append("%s %.1f us (processor %.1f us)" % (
                    name, (p10(res[name]["wall"]) - floor_wall) / 1000 * 1e6,
                    (statistics.median(res[name]["cpu"]) - floor_cpu) / 1000 * 1e6))
        print()
        print("Per program above the floor (1,000 x /bin/true, tenth percentiles; processor "
              "time: medians of user + system, the programs' included): " + ", ".join(parts))
    if markdown:
        print("<!-- end of bench table -->")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--runner", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--korvat", required=True)
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    peers = shells(args.korvat)
    print("bench: %s" % ", ".join(name for name, _ in peers), file=sys.stderr)
    s = make_scripts(args.work)
    results = []
    for row in rows(s):
        if args.only and not re.search(args.only, row["name"]):
            continue
        print("bench: %s" % row["name"], file=sys.stderr)
        res = run_row(args, row, peers)
        if args.callgrind and row["count"]:
            res["ir"] = callgrind(args, row, peers, args.work)
        results.append((row, res))
    if results:
        tables(results, peers, args.markdown)


if __name__ == "__main__":
    main()
