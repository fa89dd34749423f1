#!/usr/bin/env bash
# Runs korvat under valgrind on a script that uses every feature, and checks
# that valgrind found no error and no leak, that korvat ends holding only
# descriptors 0, 1 and 2, and that every started program saw exactly 0, 1
# and 2 (the print_fds helper writes "fds: 0 1 2").
#
#   tests/valgrind/run.sh <korvat> <print_fds>
set -euo pipefail

korvat=$(realpath "$1")
print_fds=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# descriptors inherited from whoever started us would be counted as korvat's
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  if [ "$n" -gt 2 ] && [ -e "$fd" ]; then eval "exec $n>&-"; fi
done

# a value that makes the export listing larger than a pipe holds, so that a
# builtin's output is fed into its pipe by a writer of its own
big="export KV_BIG=$(head -c 70000 /dev/zero | tr '\0' x)"
# the helper's path as one word of a korvat line, whatever blanks or quotes
# it holds, escaped for sed's replacement text
fds_word="'${print_fds//\'/\'\"\'\"\'}'"
fds_sed=$(printf '%s' "$fds_word" | sed -e 's/[\\&|]/\\&/g')
sed -e "s|@PRINT_FDS@|$fds_sed|g" -e "s|@BIG_EXPORT@|$big|" "$here/features.txt" > "$work/script.in"
# before its last line, enough lines in one directory for the watch on the
# prompt's directory to be in place at korvat's end
{ sed '$d' "$work/script.in"; printf 'unset KV_NONE\n%.0s' $(seq 300); tail -n 1 "$work/script.in"; } \
  > "$work/script"
cd "$work"
mkdir sub
printf 'in\n' > in.txt
# a file that may be run but holds no program: its exec fails
printf 'not a program\n' > kv_garbage
chmod +x kv_garbage

status=0
export LC_ALL=C
valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
  --track-fds=yes --error-exitcode=1 --trace-children=no --child-silent-after-fork=yes \
  --suppressions="$here/cxx_runtime.supp" --log-fd=2 \
  "$korvat" < "$work/script" > "$work/out" 2> "$work/log" || status=$?
# valgrind reports on korvat's standard error (a log file of its own would be
# inherited by the started programs): its lines begin with ==<pid>==
grep -a '^==[0-9]*==' "$work/log" > "$work/valgrind.log" || true

fail() {
  echo "valgrind check failed: $*" >&2
  echo "--- valgrind's report and korvat's standard error" >&2; cat "$work/log" >&2
  exit 1
}

# the script ends with "exit 5": valgrind's own error status is 1
[ "$status" -eq 5 ] || fail "korvat ended with status $status, not 5"
grep -q "ERROR SUMMARY: 0 errors" "$work/valgrind.log" || fail "valgrind reported errors"
# open at exit: 0, 1 and 2, nothing else (the watch on the prompt's
# directory held its folders until korvat's end, which closes them)
grep -Eq "FILE DESCRIPTORS: 3 open" "$work/valgrind.log" \
  || fail "korvat did not end with exactly three descriptors open"
others=$(grep -E "Open (file|AF_UNIX socket|AF_INET socket)" "$work/valgrind.log" \
         | grep -Ev "Open file descriptor [012]:" || true)
[ -z "$others" ] || fail "korvat ended holding descriptors other than 0, 1 and 2:
$others"
expected=$(grep -c '@PRINT_FDS@' "$here/features.txt")
seen=$( (cat "$work/out" "$work/fds.txt" | grep -ao 'fds: [0-9 ]*' || true) | sort | uniq -c)
[ "$seen" = "$(printf '%7d fds: 0 1 2' "$expected")" ] \
  || fail "programs saw other descriptors than 0, 1 and 2 (expected $expected times):
$seen"
[ "$(cat "$work/big.txt")" -gt 70000 ] || fail "the export listing did not arrive whole"
# A program whose exec fails is reported as it is without valgrind, which
# runs korvat's children as copies of korvat rather than in its memory.
grep -qx "korvat: ./kv_garbage: Exec format error" "$work/log" \
  || fail "the failed exec was not reported as \"korvat: ./kv_garbage: Exec format error\""
grep -qx "korvat: permission denied: /" "$work/log" \
  || fail "the failed exec of a folder was not reported as \"korvat: permission denied: /\""
# Its status, 126, comes from that copy's own end, to which valgrind would
# give its error status for the memory the copy still holds: a run of its
# own without the leak check shows it.
printf './kv_garbage\necho status $?\n' \
  | valgrind -q --leak-check=no --error-exitcode=1 --trace-children=no \
      --child-silent-after-fork=yes "$korvat" > "$work/exec.out" 2> "$work/exec.err" \
  || fail "korvat under valgrind failed on a failed exec: $(cat "$work/exec.err")"
grep -qx "status 126" "$work/exec.out" \
  || fail "a failed exec did not leave status 126: $(grep -a status "$work/exec.out")"
[ "$(cat "$work/exec.err")" = "korvat: ./kv_garbage: Exec format error" ] \
  || fail "the failed exec's message was not alone on standard error: $(cat "$work/exec.err")"
echo "valgrind: no error, no leak, descriptors 0 1 2 only ($expected programs checked)"
