#!/usr/bin/env bash
# The engine program holds the stored-log key nowhere as a whole: the key's text must not appear
# in the program file (it is carried masked and put together only while a line is enciphered).
#   check_log_key.sh KEY PROGRAM...     programs that do not exist are passed over
set -euo pipefail
key=$1
shift
checked=0
status=0
for program in "$@"; do
  [ -f "$program" ] || continue
  checked=$((checked + 1))
  if grep -qaF -- "$key" "$program"; then
    echo "$program holds the log key whole"
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no program to check"
  exit 77
fi
exit $status
