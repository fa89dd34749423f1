#!/usr/bin/env bash
# Whole-process comparison of korvat against its peers: dash and bash always,
# mksh and busybox ash where they are installed.
#
# Every row is a script that each shell reads on standard input from the same
# file (or a -c text), with the same environment; bench/peers.py runs the
# rows through bench/alternate.c (interleaved rounds, posix_spawn, wait4's
# peak resident size) and prints the tables; the rows that start no program
# are also counted in instructions under callgrind (valgrind), which does not
# depend on the load of the machine. Then the round trip of lines typed at a
# terminal (bench/pty_roundtrip.py).
#
#   bench/compare.sh [--markdown] [path/to/korvat]
#
#   --markdown        print the tables as Markdown (for docs/performance.md)
#   BENCH_QUICK=1     a fifth of the rounds and no instruction counts (a rough
#                     table in a few minutes)
#   BENCH_CALLGRIND=0 no instruction counts (=1 with BENCH_QUICK=1: counted)
#   BENCH_ONLY=regex  only the rows whose name matches ("typed" for the round
#                     trip of lines typed at a terminal)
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

# ---- the interactive round trip ---------------------------------------------
# Lines typed at a terminal, korvat against bash (dash has no line editing):
# a figure of its own, since it is timed inside one process.
if [ -z "$only" ] || [[ "typed lines at a terminal" =~ $only ]]; then
  echo "bench: typed lines at a terminal" >&2
  pty_args=()
  [ "$markdown" = 1 ] && pty_args+=(--markdown)
  [ "$quick" = 1 ] && export BENCH_PTY_RUNS=${BENCH_PTY_RUNS:-5}
  echo
  python3 "$here/pty_roundtrip.py" "${pty_args[@]}" "$korvat" "$(command -v bash)"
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
