#!/usr/bin/env bash
# A program that ends under Wine leaves no pipe of its own open, however long other programs keep
# the desktop busy: its output ends with it, so ctest stops waiting when a test ends.
# usage: desktop_pipe_test.sh WINERUN PREFIX KEEPER
set -euo pipefail
winerun=$1 prefix=$2 keeper=$3
work=$(mktemp -d)
tag=qs$$x$RANDOM
trap 'pkill -f "$tag" 2>/dev/null || true; rm -rf "$work"' EXIT
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
await() {  # file, seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "no $1 within $2 s" >&2
  return 1
}

# The prefix's keeper holds the desktop (without it the check below passes only while some other
# program happens to keep the desktop process alive).
keeper_alive=0
for pid in $(pgrep -f 'desktop_keeper.exe .*\.qs-desktop'); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then keeper_alive=1; fi
done
if [ "$keeper_alive" != 1 ]; then
  echo "no desktop keeper runs in $prefix" >&2
  exit 1
fi

# The first program uses the desktop with its output on a pipe, as a test's is under ctest.
mkfifo "$work/out"
{ cat "$work/out" >/dev/null; touch "$work/eof"; } &
"$winerun" "$prefix" "$keeper" "$(winpath "$work/$tag-first")" >"$work/out" 2>&1 &
await "$work/$tag-first" 60
# A second one keeps the desktop in use after the first has ended.
"$winerun" "$prefix" "$keeper" "$(winpath "$work/$tag-second")" </dev/null >/dev/null 2>&1 &
await "$work/$tag-second" 30
pkill -f "$tag-first"
if ! await "$work/eof" 20; then
  echo "the ended program's pipe is still held by:" >&2
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "$work/out" ]; then
      pid=${fd#/proc/}; pid=${pid%%/*}
      echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    fi
  done
  exit 1
fi
echo "pipe closed with the program"
