#!/usr/bin/env bash
# The 32-bit build's view of the LSP library: Talvik_lsp.dll exports the five functions under
# their undecorated names, and every program of that build that imports it (the probe and
# QuiloraSpeed.exe) asks for exactly those names, none decorated.
#   check_lsp_imports.sh WIN32_BUILD_DIR        exit 77 (skipped) when that build is missing
set -euo pipefail
dir=$1
check=$(dirname "$0")/../../../scripts/check-lsp-imports
dll=$dir/tests/Talvik_lsp.dll
probe=$dir/tests/talvik_lsp_probe.exe
if [ ! -f "$dll" ] || [ ! -f "$probe" ]; then
  echo "no 32-bit build in $dir"
  exit 77
fi
status=0
"$check" --exports "$dll" || status=1
programs=("$probe")
[ -f "$dir/deliverables/QuiloraSpeed.exe" ] && programs+=("$dir/deliverables/QuiloraSpeed.exe")
"$check" "${programs[@]}" || status=1
exit $status
