#!/usr/bin/env bash
# The 32-bit build's view of the LSP library: Talvik_lsp.dll exports the five functions under
# their undecorated names, and every program of that build that imports it (the probe and
# QuiloraSpeed.exe) asks for exactly those names, none decorated.
#   check_lsp_imports.sh WIN32_BUILD_DIR        exit 77 (skipped) when that build is missing
set -euo pipefail
dir=$1
dll=$dir/tests/Talvik_lsp.dll
probe=$dir/tests/talvik_lsp_probe.exe
if [ ! -f "$dll" ] || [ ! -f "$probe" ]; then
  echo "no 32-bit build in $dir"
  exit 77
fi
od=i686-w64-mingw32-objdump
want=$(printf '%s\n' GetLSPTransmitSpeed InstallLSPModule StartLSPProxy StopLSPProxy UninstallLSPModule)
status=0

$od -f "$dll" | grep -q 'file format pei-i386' || { echo "$dll is not a 32-bit library"; exit 1; }
exports=$($od -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^\t\[ *[0-9]*\] //p' | sort)
if [ "$exports" != "$want" ]; then
  echo "Talvik_lsp.dll exports:"; echo "$exports"; status=1
fi

# Names one program imports from Talvik_lsp.dll (empty when it does not import it).
imports() {
  $od -p "$1" | awk '/^\tDLL Name: /{on = ($3 == "Talvik_lsp.dll"); next}
                     on && /^\t[0-9a-f]+\t/ {print $3}
                     on && /^$/ {on = 0}' | sort
}

got=$(imports "$probe")
if [ "$got" != "$want" ]; then
  echo "talvik_lsp_probe.exe imports:"; echo "$got"; status=1
fi
exe=$dir/deliverables/QuiloraSpeed.exe
if [ -f "$exe" ]; then
  got=$(imports "$exe")
  extra=$(comm -23 <(echo "$got") <(echo "$want") | grep -v '^$' || true)
  if [ -n "$extra" ]; then
    echo "QuiloraSpeed.exe imports names Talvik_lsp.dll does not export:"; echo "$extra"; status=1
  fi
fi
[ $status -eq 0 ] && echo "32-bit Talvik_lsp imports and exports: undecorated, all five"
exit $status
