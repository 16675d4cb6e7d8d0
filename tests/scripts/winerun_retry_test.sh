#!/usr/bin/env bash
# winerun --retry-unstarted starts a run again only when the program's own code never ran: a test
# program whose code ran (its start marker is there) runs once, whatever its exit code; a program
# without the marker is taken for one Wine failed, tried three times, logged each time, and never
# passes. The checks allow for that very failure striking a run here: a started run is counted by
# its own output, not by the absence of retries.
# usage: winerun_retry_test.sh WINERUN PREFIX TEST_PROGRAM PROBE
#   PROBE: tests/childprocess_probe.exe, a program without the marker
set -uo pipefail
winerun=$1 prefix=$2 program=$3 probe=$4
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
check "failing run: its code printed" 1 "$(grep -c '^winerun: .* ended with code 1 after [0-9]* ms$' "$work/out")"

# The code of the last attempt's line, which winerun must end with (1 for a 0: never a pass).
last_code() {
  local c
  c=$(sed -n 's/^winerun: .* ended with code \([0-9]*\) after .*(attempt 3 of 3)$/\1/p' "$1")
  [ "$c" = 0 ] && c=1
  echo "${c:-none}"
}

# A program with no marker that ends non-zero: three runs, each reported and logged.
rm -f "$QS_UNSTARTED_LOG"
"$winerun" --retry-unstarted "$prefix" cmd /c "echo run>>Z:${work//\//\\}\\runs & exit 3" >"$work/out" 2>"$work/err"
code=$?
check "unstarted run: exit code" "$(last_code "$work/err")" $code
check "unstarted run: attempts reported" 3 "$(attempts "$work/err")"
check "unstarted run: lines logged" 3 "$(logged)"
check "unstarted run: runs" "$(count 'ended with code 3 after' "$work/err")" "$(wc -l <"$work/runs" 2>/dev/null || echo 0)"

# A program with no marker that ends with 0 did not run the test's code: no pass.
rm -f "$QS_UNSTARTED_LOG"
"$winerun" --retry-unstarted "$prefix" cmd /c "exit 0" >/dev/null 2>"$work/err"
code=$?
check "unmarked zero: exit code" "$(last_code "$work/err")" $code
check "unmarked zero: attempts reported" 3 "$(attempts "$work/err")"

# Without the flag nothing is retried.
"$winerun" "$prefix" cmd /c "echo run>>Z:${work//\//\\}\\plain & exit 4" >/dev/null 2>"$work/err"
code=$?
check "plain run: attempts reported" 0 "$(attempts "$work/err")"
case $(wc -l <"$work/plain" 2>/dev/null || echo 0) in
  1) check "plain run: exit code" 4 $code ;;
  0) ;;  # Wine failed this very start
  *) echo "FAIL: plain run: run more than once"; fail=1 ;;
esac

# Runs of the start marker itself, without the retry (so Wine may fail the start: empty output).
wine_failed() { [ ! -s "$1" ]; }
# A marker asked for where it cannot be written: the program ends at once, before any test.
"$winerun" "$prefix" cmd /c "set QS_START_MARKER=Z:\\no\\such\\dir\\m&& Z:${program//\//\\}" >"$work/out" 2>&1
code=$?
if ! wine_failed "$work/out"; then
  check "unwritable marker: exit code" 86 $code
  check "unwritable marker: reported" 1 "$(count 'start marker: cannot write it (error 3)' "$work/out")"
  check "unwritable marker: tests run" 0 "$(count '[==========]' "$work/out")"
fi
# A marker variable of the caller's is not passed on: only winerun asks for a marker.
QS_START_MARKER='Z:\no\such\dir\m' "$winerun" "$prefix" "$program" --gtest_filter='*' >"$work/out" 2>&1
code=$?
if ! wine_failed "$work/out"; then
  check "inherited marker variable: exit code" 0 $code
  check "inherited marker variable: test runs" 1 "$(count '[  PASSED  ]' "$work/out")"
fi

# A signal to winerun ends the run under way; it is not started again and ends with the code of
# the signal winerun got (HUP's and INT's differ from the program's own, which TERM ended).
# winerun starts as a job of its own (set -m): a plain background job of a script ignores INT.
wait_for() {  # seconds, condition...: polls the condition until the deadline
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
ended() { ! kill -0 "$pid" 2>/dev/null; }
program_ended() { [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; }
stop_run() {  # winerun first, so it starts nothing more, then what it started
  kill -STOP "$pid" 2>/dev/null
  pkill -KILL -P "$pid" 2>/dev/null
  kill -KILL "$pid" 2>/dev/null
}
for row in "TERM 143" "HUP 129" "INT 130"; do
  read -r sig want <<<"$row"
  # The last row's "ready" must not be read before this run's output replaces it.
  rm -f "$QS_UNSTARTED_LOG" "$work/out" "$work/err"
  set -m
  # No terminal for a job of its own to stop on: its input is /dev/null.
  "$winerun" --retry-unstarted "$prefix" "$probe" say=ready hang </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
  set +m
  if ! wait_for 60 grep -qs '^ready' "$work/out"; then
    echo "FAIL: SIG$sig: the probe never said ready"
    fail=1
    stop_run
    continue
  fi
  before=$(attempts "$work/err")
  program_pid=$(pgrep -P "$pid" | head -n 1)
  kill -s "$sig" "$pid"
  if ! wait_for 30 ended; then
    echo "FAIL: SIG$sig: winerun still runs 30 s after the signal"
    fail=1
    stop_run
    continue
  fi
  wait "$pid"
  code=$?
  # The signal reached the program, and winerun waited for it: it is gone once winerun ended.
  check "SIG$sig: the program ended with it" yes "$(program_ended && echo yes || echo no)"
  [ -z "$program_pid" ] || program_ended || kill -KILL "$program_pid" 2>/dev/null
  check "SIG$sig: exit code" "$want" $code
  check "SIG$sig: runs" 1 "$(count ready "$work/out")"
  check "SIG$sig: attempts after the signal" "$before" "$(attempts "$work/err")"
  check "SIG$sig: lines logged" "$before" "$(logged)"
done

# A prefix given by mistake is refused and left as it is: a file, a directory that is no prefix.
mkdir "$work/notaprefix"
touch "$work/afile" "$work/notaprefix/keep"
for row in "afile afile" "notaprefix notaprefix/keep"; do
  read -r given kept <<<"$row"
  "$winerun" "$work/$given" cmd /c exit 0 >/dev/null 2>"$work/err"
  check "prefix $given: exit code" 2 $?
  check "prefix $given: refused" 1 "$(count 'winerun: refused the prefix' "$work/err")"
  check "prefix $given: still there" yes "$([ -f "$work/$kept" ] && echo yes || echo no)"
done
# One that a killed boot left half made (Wine makes dosdevices first) is made afresh.
mkdir -p "$work/half/dosdevices"
touch "$work/half/dosdevices/stale"
"$winerun" "$work/half" cmd /c exit 0 >/dev/null 2>"$work/err"
check "half-made prefix: not refused" 0 "$(count 'refused the prefix' "$work/err")"
check "half-made prefix: made" yes "$([ -e "$work/half/.qs-ready" ] && echo yes || echo no)"
check "half-made prefix: made afresh" no "$([ -e "$work/half/dosdevices/stale" ] && echo yes || echo no)"
WINEPREFIX=$work/half /usr/lib/wine/wineserver64 -k >/dev/null 2>&1

[ $fail = 0 ] && echo PASS
exit $fail
