#!/usr/bin/env bash
# winerun --retry-unstarted starts a run again only when the program's own code never ran: a test
# program whose code ran (its start marker is there) runs once, whatever its exit code; a program
# without the marker is taken for one Wine failed, tried three times, logged each time, and never
# passes. The checks allow for that very failure striking a run here: a started run is counted by
# its own output, not by the absence of retries.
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
count() { grep -cF -- "$1" "$2" || true; }

# A program whose code ran and passed: its tests ran once.
"$winerun" --retry-unstarted "$prefix" "$program" --gtest_filter='*' >"$work/out" 2>&1
check "passing run: exit code" 0 $?
check "passing run: test runs" 1 "$(count '[  PASSED  ]' "$work/out")"

# A program whose code ran and failed (gtest refuses a shard index beyond the shard count after
# the static initialisers ran): run once, not started again.
rm -f "$QS_UNSTARTED_LOG"
GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=5 "$winerun" --retry-unstarted "$prefix" "$program" >"$work/out" 2>&1
check "failing run: exit code" 1 $?
check "failing run: program runs" 1 "$(count 'Invalid environment variables' "$work/out")"
check "failing run: lines logged" "$(attempts "$work/out")" "$(logged)"

# A program with no marker that ends non-zero: three runs, each reported and logged.
rm -f "$QS_UNSTARTED_LOG"
"$winerun" --retry-unstarted "$prefix" cmd /c "echo run>>Z:${work//\//\\}\\runs & exit 3" >"$work/out" 2>"$work/err"
check "unstarted run: exit code" 3 $?
check "unstarted run: attempts reported" 3 "$(attempts "$work/err")"
check "unstarted run: lines logged" 3 "$(logged)"
runs=$(wc -l <"$work/runs" 2>/dev/null || echo 0)
[ "$runs" -ge 1 ] && [ "$runs" -le 3 ] || { echo "FAIL: unstarted run: expected 1 to 3 runs, got $runs"; fail=1; }

# A program with no marker that ends with 0 did not run the test's code: no pass.
rm -f "$QS_UNSTARTED_LOG"
"$winerun" --retry-unstarted "$prefix" cmd /c "exit 0" >/dev/null 2>"$work/err"
check "unmarked zero: exit code" 1 $?
check "unmarked zero: attempts reported" 3 "$(attempts "$work/err")"

# Without the flag nothing is retried.
"$winerun" "$prefix" cmd /c "exit 4" >/dev/null 2>"$work/err"
check "plain run: exit code" 4 $?
check "plain run: attempts reported" 0 "$(attempts "$work/err")"

[ $fail = 0 ] && echo PASS
exit $fail
