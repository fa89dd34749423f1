#!/usr/bin/env bash
# Whole-process comparison of korvat against its peers: dash and bash always,
# mksh and busybox ash where they are installed.
#
# Every row is a script that each shell reads on standard input from the same
# file (or a -c text), with the same environment; bench/peers.py runs the
# rows through bench/alternate.c (interleaved rounds, posix_spawn, wait4's
# peak resident size) and prints the tables; the rows that start no program
# are also counted in instructions under callgrind (valgrind), which does not
# depend on the load of the machine. Then, korvat against bash, the round trip
# of lines typed at a terminal (bench/pty_roundtrip.py) and the completion of
# command names (bench/complete_bench.py).
#
#   bench/compare.sh [--markdown] [path/to/korvat]
#
#   --markdown        print the tables as Markdown (for docs/performance.md)
#   BENCH_QUICK=1     a fifth of the rounds and no instruction counts (a rough
#                     table in a few minutes)
#   BENCH_CALLGRIND=0 no instruction counts (=1 with BENCH_QUICK=1: counted)
#   BENCH_ONLY=regex  only the rows whose name matches ("typed" for the round
#                     trip of lines typed at a terminal, "completion" for the
#                     completion of command names)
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
for tool in bash dash python3 "${CC:-cc}"; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
if [ "$callgrind" = 1 ] && ! command -v valgrind >/dev/null; then
  echo "bench: valgrind is not installed; no instruction counts" >&2
  callgrind=0
fi
[ -x "$korvat" ] || { echo "bench: no korvat at $korvat (make build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# korvat runs from an installed copy, as the peers do: the file that the
# linker wrote starts measurably slower than the same bytes written out by
# install, cp or a package manager (here about 17 us of a 600 us start, on
# every start), which is not korvat's doing and not what a user runs
install -m 755 "$korvat" "$work/korvat"
# The runner is linked statically where the C library allows it: a process
# that a spawned child execs from lends it its peak resident size, so the
# runner is kept smaller than any shell it measures.
${CC:-cc} -O2 -static -o "$work/alternate" "$here/alternate.c" 2>/dev/null ||
  ${CC:-cc} -O2 -o "$work/alternate" "$here/alternate.c"
${CC:-cc} -O2 -o "$work/floor" "$here/floor.c"

peers_args=(--work "$work" --runner "$work/alternate" --floor "$work/floor"
            --korvat "$work/korvat" --only "$only")
[ "$markdown" = 1 ] && peers_args+=(--markdown)
[ "$quick" = 1 ] && peers_args+=(--quick)
[ "$callgrind" = 1 ] && peers_args+=(--callgrind)
# (a BENCH_ONLY that names no row gives no table)
python3 "$here/peers.py" "${peers_args[@]}"

# ---- timed inside one process, korvat against bash ----------------------------
# (dash has no line editing): lines typed at a terminal, and a Tab that
# completes a command's name over a PATH of 50 folders and 10,000 programs.
# interactive ROW PROGRAM RUNS-VARIABLE QUICK-RUNS
interactive() {
  if [ -n "$only" ] && ! [[ "$1" =~ $only ]]; then
    return
  fi
  echo "bench: $1" >&2
  local args=()
  [ "$markdown" = 1 ] && args+=(--markdown)
  [ "$quick" = 1 ] && export "$3=${!3:-$4}"
  echo
  python3 "$here/$2" "${args[@]}" "$korvat" "$(command -v bash)"
}
interactive "typed lines at a terminal" pty_roundtrip.py BENCH_PTY_RUNS 5
interactive "completion of command names" complete_bench.py BENCH_COMPLETE_RUNS 10
