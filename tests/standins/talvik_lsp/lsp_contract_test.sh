#!/usr/bin/env bash
# scripts/check-lsp-imports against doctored objdump listings: the engine's import table and the
# library's export table as built, then one fault each.
#   lsp_contract_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
here=$root/tests/standins/talvik_lsp
check=$root/scripts/check-lsp-imports
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mode | fixture | sed program applied to it | expected exit | what
cases=(
  "imports|engine_imports.txt||0|as built"
  "imports|engine_imports.txt|s/Talvik_lsp.dll/TALVIK_LSP.DLL/|0|the library named in other case"
  "imports|engine_imports.txt|/StopLSPProxy/d|1|a name missing"
  "imports|engine_imports.txt|/StopLSPProxy/p;s/StopLSPProxy/GetLSPVersion/|1|an extra name"
  "imports|engine_imports.txt|s/ StartLSPProxy/ _StartLSPProxy@8/|1|a decorated name"
  "imports|engine_imports.txt|s/ StartLSPProxy/ StartLSPProxy@8/|1|a name with its stack size"
  "imports|engine_imports.txt|s/    3  StartLSPProxy/    3  <none>/|1|a function imported by ordinal"
  "imports|engine_imports.txt|s/Talvik_lsp.dll/Talvik_lsp2.dll/|1|no import of the library"
  "imports|engine_imports.txt|/PathCombineA/p;s/PathCombineA/StopLSPProxy/|0|the name imported from another library"
  "imports|engine_imports.txt|s/pei-i386/pei-x86-64/|1|a 64-bit program"
  "exports|lsp_exports.txt||0|as built"
  "exports|lsp_exports.txt|s/] GetLSPTransmitSpeed/] _GetLSPTransmitSpeed@8/|1|a decorated export"
  "exports|lsp_exports.txt|/InstallLSPModule/d|1|an export missing"
  "exports|lsp_exports.txt|/StopLSPProxy/p|1|an export twice"
  "exports|lsp_exports.txt|/StopLSPProxy/p;s/StopLSPProxy/GetLSPVersion/|0|an export the engine does not use"
  "exports|lsp_exports.txt|/StartLSPProxy/p;s/] StartLSPProxy/] _StartLSPProxy@8/|0|a decorated alias beside the name"
  "exports|lsp_exports.txt|s/pei-i386/pei-x86-64/|1|a 64-bit library"
)
status=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r mode fixture edit want what <<<"$c"
  n=$((n + 1))
  listing=$work/case$n.txt
  sed -e "$edit" "$here/$fixture" >"$listing"
  args=("$listing")
  [ "$mode" = exports ] && args=(--exports "$listing")
  got=0
  out=$("$check" "${args[@]}" 2>&1) || got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $mode, $what: exit $got, expected $want"
    echo "$out"
    status=1
  fi
done
[ $status -eq 0 ] && echo "all $n listings judged as expected"
exit $status
