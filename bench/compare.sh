#!/usr/bin/env bash
# Whole-process comparison of korvat against bash and dash.
#
# Every workload is a script that each interpreter reads on standard input
# from the same file; hyperfine runs the three side by side in one run (in
# rounds that take turns, see run below) and the medians are compared. The workloads that start no program are also
# counted in instructions under callgrind (valgrind), which does not depend
# on the load of the machine.
#
#   bench/compare.sh [--markdown] [path/to/korvat]
#
#   --markdown        print the table as Markdown (for docs/performance.md)
#   BENCH_QUICK=1     fewer runs and no instruction counts (a rough table in
#                     about two minutes)
#   BENCH_CALLGRIND=0 no instruction counts (=1 with BENCH_QUICK=1: counted)
#   BENCH_ONLY=regex  only the workloads whose name matches ("typed" for the
#                     round trip of lines typed at a terminal)
#   The floor column: the same hyperfine run of a command that does the least
#   the workload needs (reading the script, starting the same programs with
#   vfork + execve: bench/floor.c). Every command runs without a shell in
#   between; floor.c's "stdin" mode opens the script as standard input and
#   execs the interpreter (one small exec in every column, the floor too).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
markdown=0
if [ "${1:-}" = "--markdown" ]; then
  markdown=1
  shift
fi
[ "${BENCH_MARKDOWN:-0}" = 1 ] && markdown=1
korvat=$(realpath "${1:-$here/../build/korvat}")
quick=${BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
  callgrind=${BENCH_CALLGRIND:-0}
else
  callgrind=${BENCH_CALLGRIND:-1}
fi
only=${BENCH_ONLY:-}
for tool in hyperfine bash dash python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
if [ "$callgrind" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "bench: valgrind is not installed; no instruction counts" >&2
  callgrind=0
fi
[ -x "$korvat" ] || { echo "bench: no korvat at $korvat (make build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# korvat runs from an installed copy, as bash and dash do: the file that the
# linker wrote starts measurably slower than the same bytes written out by
# install, cp or a package manager (here about 17 us of a 600 us start, on
# every start), which is not korvat's doing and not what a user runs
install -m 755 "$korvat" "$work/korvat"
korvat=$work/korvat
floor=$work/floor
${CC:-cc} -O2 -o "$floor" "$here/floor.c"
bash=$(command -v bash)
dash=$(command -v dash)
# hyperfine -N splits a command into words as a shell would: every path in
# one is quoted (the tree may sit in a folder whose name has blanks)
q() { printf '%q' "$1"; }

# ---- the scripts -----------------------------------------------------------
python3 - "$work" <<'PY'
import os, random, sys
w = sys.argv[1]

def put(name, text):
    with open(os.path.join(w, name), "w") as f:
        f.write(text)

put("empty.txt", "")
put("echo.txt", "echo hello world\n" * 20000)
put("true1000.txt", "/bin/true\n" * 1000)
put("pipe.txt", "echo x" + " | cat" * 200 + "\n")
for size, name in ((10_000, "10k"), (100_000, "100k"), (1_000_000, "1m")):
    head, tail = "echo ", " > /dev/null\n"
    put(f"line{name}.txt", head + "w" * (size - len(head) - len(tail) + 1) + tail)
for size, name in ((64 << 10, "64k"), (1 << 20, "1m"), (10_000_000, "10m")):
    unit = "a line of a here-document body, 48 bytes long.\n"
    body = unit * (size // len(unit))
    body += "x" * (size - len(body) - 1) + "\n"
    put(f"heredoc{name}.txt", "cat << E > /dev/null\n" + body + "E\n")
put("true200.txt", "/bin/true\n" * 200)
put("exportwc.txt", "export | wc -l\n")
names = ["N%d" % i for i in range(100_000)]
random.Random(12).shuffle(names)
put("exportlines.txt", "".join("export %s=x\n" % n for n in names))
put("exportone.txt", "export " + " ".join("%s=x" % n for n in names) + "\n")
# 10,000 variables for the start-up environment, one NAME=value per line
with open(os.path.join(w, "vars.txt"), "w") as f:
    for i in range(10_000):
        f.write("V%05d=value-of-variable-%05d\n" % (i, i))
PY

# ---- one workload ------------------------------------------------------------
# name, script, runs (full mode), callgrind (1: count the instructions of
# all three; 2: of korvat and dash only, where bash takes a minute under
# callgrind), many variables (1: 10,000 variables in the environment), the
# floor: a command doing the least that the workload needs (reading the
# script, starting the same programs), timed in the same hyperfine run.
results="$work/results.jsonl"
: > "$results"
run() {
  local name=$1 script=$work/$2 runs=$3 count=$4 vars=$5 floorcmd=$6
  if [ -n "$only" ] && ! [[ $name =~ $only ]]; then
    return
  fi
  local warmup=2
  if [ "$quick" = 1 ]; then
    runs=$(( runs / 5 > 1 ? runs / 5 : 1 ))
    warmup=1
  fi
  # the long workloads need no warm-up beyond their first run
  [ "$runs" -le 3 ] && warmup=0
  echo "bench: $name ($runs runs)" >&2
  (
    if [ "$vars" = 1 ]; then
      while IFS= read -r kv; do export "${kv?}"; done < "$work/vars.txt"
    fi
    # The runs are made in rounds (up to forty), each a hyperfine run of the
    # four commands that starts with another of them (the first round warms
    # up as asked, the others with one run), and the times of all rounds are
    # taken together: a change in the machine's load during the workload
    # then falls on every command alike, not on the one whose runs came at
    # that moment. (With ten rounds of twenty starts each, a slow second
    # still fell on one command's block: the start-up row's tenth
    # percentile moved between 1.00 and 1.11 from run to run, where starts
    # alternated one by one gave 0.99 in the same hour.)
    # No shell in between (-N): a shell that hyperfine subtracts again would
    # itself import the 10,000 variables, at a cost as large as the result.
    local rounds=$(( runs < 40 ? runs : 40 ))
    local per_round=$(( (runs + rounds - 1) / rounds ))
    local commands=(
      -n korvat "$(q "$floor") stdin $(q "$script") $(q "$korvat")"
      -n bash "$(q "$floor") stdin $(q "$script") $(q "$bash") --norc --noprofile"
      -n dash "$(q "$floor") stdin $(q "$script") $(q "$dash")"
      -n floor "$floorcmd")
    rm -f "$work"/h.*.json
    for (( round = 0; round < rounds; round++ )); do
      local first=$(( (round % 4) * 3 ))
      local order=("${commands[@]:first}" "${commands[@]:0:first}")
      local round_warmup=$(( round == 0 || warmup == 0 ? warmup : 1 ))
      hyperfine -N --style none --warmup "$round_warmup" --runs "$per_round" \
        --export-json "$work/h.$round.json" "${order[@]}" >/dev/null 2>"$work/h.err" ||
        { cat "$work/h.err" >&2; exit 1; }
    done
    counts=""
    if [ "$count" != 0 ] && [ "$callgrind" = 1 ]; then
      for who in korvat bash dash; do
        case $who in
          korvat) shell=("$korvat") ;;
          bash) shell=("$bash" --norc --noprofile) ;;
          dash) shell=("$dash") ;;
        esac
        n=0
        if [ "$count" = 1 ] || [ "$who" != bash ]; then
          n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${shell[@]}" < "$script" \
                2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        fi
        counts="$counts ${n:-0}"
      done
    fi
    python3 - "$name" "$counts" "$work"/h.*.json >> "$results" <<'PY'
import json, statistics, sys
name, counts, paths = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
# every round's times of each command, taken together
times = {}
for path in paths:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
res = {command: statistics.median(t) for command, t in times.items()}


def p10(times):
    # the tenth percentile of the runs (the nearest rank): a figure that the
    # machine's slow moments do not move
    times = sorted(times)
    return times[max(0, -(-len(times) // 10) - 1)]


low = {command: p10(t) for command, t in times.items()}
row = {"name": name, "korvat": res["korvat"], "bash": res["bash"], "dash": res["dash"],
       "floor": res["floor"], "p10": low}
if counts:
    row["ir"] = dict(zip(("korvat", "bash", "dash"), map(int, counts)))
print(json.dumps(row))
PY
  )
}

w=$(q "$work")
f=$(q "$floor")
# name                                   script          runs count vars floor
run "start-up, empty input"              empty.txt       200  1     0    "$f stdin $w/empty.txt /bin/true"
run "20,000 echo hello world lines"      echo.txt        40   1     0    "$f stdin $w/echo.txt /bin/cat"
run "1,000 x /bin/true"                  true1000.txt    20   0     0    "$f spawn 1000 /bin/true"
run "echo x through 200 cat"             pipe.txt        60   0     0    "$f pipeline 200"
run "one 10 KB line"                     line10k.txt     100  1     0    "$f stdin $w/line10k.txt /bin/cat"
run "one 100 KB line"                    line100k.txt    40   1     0    "$f stdin $w/line100k.txt /bin/cat"
run "one 1 MB line"                      line1m.txt      10   1     0    "$f stdin $w/line1m.txt /bin/cat"
run "64 KiB here-document"               heredoc64k.txt  50   0     0    "$f stdin $w/heredoc64k.txt /bin/cat"
run "1 MiB here-document"                heredoc1m.txt   20   0     0    "$f stdin $w/heredoc1m.txt /bin/cat"
run "10 MB here-document"                heredoc10m.txt  10   0     0    "$f stdin $w/heredoc10m.txt /bin/cat"
run "10,000 variables: empty input"      empty.txt       20   2     1    "$f stdin $w/empty.txt /bin/true"
run "10,000 variables: 200 x /bin/true"  true200.txt     10   0     1    "$f spawn 200 /bin/true"
run "10,000 variables: export | wc -l"   exportwc.txt    10   0     1    "$f stdin $w/empty.txt /usr/bin/env"
run "100,000 exports, one per line"      exportlines.txt 3    0     0    "$f stdin $w/exportlines.txt /bin/cat"
run "100,000 exports in one line"        exportone.txt   3    0     0    "$f stdin $w/exportone.txt /bin/cat"

# ---- the table ---------------------------------------------------------------
python3 - "$results" "$markdown" "$korvat" <<'PY'
import json, subprocess, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
markdown = sys.argv[2] == "1"

def t(s):
    return "%.2f ms" % (s * 1000) if s < 1 else "%.2f s" % s

def ir(row, who):
    n = row.get("ir", {}).get(who)
    return "%.2f M" % (n / 1e6) if n else ""

def p10_ratio(row, other):
    low = row.get("p10")
    return "%.2f" % (low["korvat"] / low[other]) if low else ""


head = ["workload", "korvat", "bash", "dash", "korvat/bash", "korvat/dash", "k/dash p10",
        "floor", "korvat instr.", "bash instr.", "dash instr."]
table = [[r["name"], t(r["korvat"]), t(r["bash"]), t(r["dash"]),
          "%.2f" % (r["korvat"] / r["bash"]), "%.2f" % (r["korvat"] / r["dash"]),
          p10_ratio(r, "dash"), t(r["floor"]), ir(r, "korvat"), ir(r, "bash"), ir(r, "dash")]
         for r in rows]
if markdown:
    print("<!-- bench table: generated by bench/compare.sh --markdown -->")
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join(["---"] + ["---:"] * (len(head) - 1)) + "|")
    for r in table:
        print("| " + " | ".join(c.replace("|", "\\|") for c in r) + " |")
    print("<!-- end of bench table -->")
else:
    widths = [max(len(x[i]) for x in [head] + table) for i in range(len(head))]
    fmt = lambda r: "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i])
                              for i, c in enumerate(r))
    print("medians (hyperfine; k/dash p10: the ratio of the tenth percentiles), "
          "instructions (callgrind):")
    print(fmt(head))
    for r in table:
        print(fmt(r))
PY

# ---- the interactive round trip ---------------------------------------------
# Lines typed at a terminal, korvat against bash (dash has no line editing):
# a figure of its own, since it is timed inside one process, not by hyperfine.
if [ -z "$only" ] || [[ "typed lines at a terminal" =~ $only ]]; then
  echo "bench: typed lines at a terminal" >&2
  pty_args=()
  [ "$markdown" = 1 ] && pty_args+=(--markdown)
  [ "$quick" = 1 ] && export BENCH_PTY_RUNS=${BENCH_PTY_RUNS:-5}
  echo
  python3 "$here/pty_roundtrip.py" "${pty_args[@]}" "$korvat" "$bash"
fi

# ---- completing a command's name ------------------------------------------
# Tab over a PATH of 50 folders and 10,000 programs, korvat against bash.
if [ -z "$only" ] || [[ "completion of command names" =~ $only ]]; then
  echo "bench: completion of command names" >&2
  complete_args=()
  [ "$markdown" = 1 ] && complete_args+=(--markdown)
  [ "$quick" = 1 ] && export BENCH_COMPLETE_RUNS=${BENCH_COMPLETE_RUNS:-10}
  echo
  python3 "$here/complete_bench.py" "${complete_args[@]}" "$korvat" "$bash"
fi
