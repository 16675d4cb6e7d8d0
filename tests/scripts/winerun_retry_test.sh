#!/usr/bin/env bash
# winerun --retry-unstarted starts a run again only when the program's own code never ran: a test
# program that ends non-zero after its start marker runs once; a program without the marker that
# ends non-zero is taken for one Wine failed, tried three times and logged each time.
# usage: winerun_retry_test.sh WINERUN PREFIX TEST_PROGRAM
set -uo pipefail
winerun=$1 prefix=$2 program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QS_UNSTARTED_LOG=$work/unstarted
fail=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected $2, got $3"
    fail=1
  fi
}
attempts() { grep -c '^winerun: .*before its own code ran' "$1" || true; }
logged() { [ -e "$QS_UNSTARTED_LOG" ] && wc -l <"$QS_UNSTARTED_LOG" || echo 0; }

# A program whose code ran and passed.
"$winerun" --retry-unstarted "$prefix" "$program" --gtest_filter='*' >"$work/out" 2>"$work/err"
check "passing run: exit code" 0 $?
check "passing run: attempts reported" 0 "$(attempts "$work/err")"

# A program whose code ran and failed (gtest refuses a shard index beyond the shard count after
# the static initialisers ran): one run, its own code, nothing logged.
GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=5 "$winerun" --retry-unstarted "$prefix" "$program" >"$work/out" 2>"$work/err"
check "failing run: exit code" 1 $?
check "failing run: attempts reported" 0 "$(attempts "$work/err")"
check "failing run: lines logged" 0 "$(logged)"
grep -q 'Invalid environment variables' "$work/out" "$work/err" || { echo "FAIL: gtest did not run"; fail=1; }

# A program with no marker that ends non-zero: three runs, each reported and logged.
"$winerun" --retry-unstarted "$prefix" cmd /c "echo run>>Z:${work//\//\\}\\runs & exit 3" >"$work/out" 2>"$work/err"
check "unstarted run: exit code" 3 $?
check "unstarted run: runs" 3 "$(wc -l <"$work/runs")"
check "unstarted run: attempts reported" 3 "$(attempts "$work/err")"
check "unstarted run: lines logged" 3 "$(logged)"

# Without the flag nothing is retried.
"$winerun" "$prefix" cmd /c "exit 4" >/dev/null 2>"$work/err"
check "plain run: exit code" 4 $?
check "plain run: attempts reported" 0 "$(attempts "$work/err")"

[ $fail = 0 ] && echo PASS
exit $fail
