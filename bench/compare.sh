#!/usr/bin/env bash
# Whole-process comparison of korvat against bash and dash with hyperfine.
# Each interpreter reads the same script on standard input. Prints the
# medians and the korvat/bash and korvat/dash ratios.
#   bench/compare.sh [path/to/korvat]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvat=${1:-$here/../build/korvat}
korvat=$(realpath "$korvat")
for tool in hyperfine bash dash python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for _ in $(seq 1000); do echo /bin/true; done > "$work/true.txt"
for _ in $(seq 20000); do echo 'echo hello world > /dev/null'; done > "$work/echo.txt"
{ printf 'echo x'; for _ in $(seq 200); do printf ' | cat'; done; printf ' > /dev/null\n'; } > "$work/pipe.txt"
: > "$work/empty.txt"

run() { # name, script
  local name=$1 script=$2 json
  json="$work/result.json"
  hyperfine --style basic --warmup 2 --min-runs 10 --export-json "$json" \
    -n korvat "'$korvat' < '$script'" \
    -n bash "bash --norc --noprofile < '$script'" \
    -n dash "dash < '$script'" 2>&1 >/dev/null | { grep -v -e "Warning" -e "^ *$" >&2 || true; }
  python3 - "$name" "$json" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
res = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
k, b, d = res["korvat"], res["bash"], res["dash"]
print(f"{name:<28} korvat {k*1000:9.2f} ms   bash {b*1000:9.2f} ms   dash {d*1000:9.2f} ms"
      f"   korvat/bash {k/b:5.2f}   korvat/dash {k/d:5.2f}")
PY
}

echo "medians over repeated runs (hyperfine):"
run "1000 x /bin/true" "$work/true.txt"
run "20000 x echo > /dev/null" "$work/echo.txt"
run "echo x | 200 x cat" "$work/pipe.txt"
run "start-up, empty input" "$work/empty.txt"
