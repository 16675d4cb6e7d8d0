#!/usr/bin/env bash
# Runs the thread-exit probe under Wine's heap checks: freed blocks are filled, so a clean-up that
# frees a pointer read from freed memory is reported ("warn:heap") instead of corrupting the heap.
# usage: threadexit_check.sh WINERUN PREFIX PROBE
set -uo pipefail
winerun=$1 prefix=$2 probe=$3
# The heap checks must be on, or a clean run proves nothing.
control=$(WINEDEBUG=-all,warn+heap,err+heap "$winerun" "$prefix" "$probe" --freed-pointer 2>&1)
if ! grep -q ':heap:' <<<"$control"; then
  printf '%s\n' "$control"
  echo "FAIL: Wine's heap checks reported nothing for a pointer freed from a freed block"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(WINEDEBUG=-all,warn+heap,err+heap "$winerun" "$prefix" "$probe" "Z:${dir//\//\\}" 2>&1)
rc=$?
printf '%s\n' "$out"
if grep -q ':heap:' <<<"$out"; then
  echo "FAIL: the heap checks reported a fault"
  exit 1
fi
if [ $rc -ne 0 ] || ! grep -q '^threads ended, 0 failed calls' <<<"$out"; then
  echo "FAIL: the probe did not end cleanly (exit $rc)"
  exit 1
fi
echo "PASS"
