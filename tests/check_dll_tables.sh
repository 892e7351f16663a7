#!/usr/bin/env bash
# Fails unless the DLL is a 64-bit image that exports exactly KS_CaptureWindow,
# by name, at ordinal 1, and imports from Windows system DLLs only.
set -euo pipefail
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")
failures=()

grep -Eq '^Magic\s+020b\s+\(PE32\+\)' <<< "$tables" || failures+=("not a 64-bit (PE32+) image")

field() { sed -nE "s|^[[:space:]]*$1[[:space:]]+([0-9a-fA-F]+)[[:space:]]*$|\1|p" <<< "$tables" | head -n 1; }
[ "$(field 'Ordinal Base')" = "1" ] || failures+=("ordinal base is not 1")
[ "$(field 'Export Address Table')" = "00000001" ] || failures+=("the export address table has more or fewer than one entry")
[ "$(field '\[Name Pointer/Ordinal\] Table')" = "00000001" ] || failures+=("more or fewer than one exported name")

# Name table rows read "[index] name"; the ordinal is the base plus the index.
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print; next} on{exit}' <<< "$tables" |
        sed -E 's/^\s*\[\s*([0-9]+)\]\s+(\S+).*/\1 \2/')
[ "$names" = "0 KS_CaptureWindow" ] || failures+=("exported names are not exactly KS_CaptureWindow at ordinal 1: ${names:-none}")

system='^(kernel32|user32|gdi32|ole32|oleaut32|combase|advapi32|ntdll|msvcrt|ucrtbase|d3d11|dxgi|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(sed -nE 's/^\s*DLL Name: (\S+)/\1/p' <<< "$tables")
[ -n "$imports" ] || failures+=("no import table found")
for name in $imports; do
  lower=$(tr 'A-Z' 'a-z' <<< "$name")
  [[ $lower =~ $system ]] || failures+=("imports a DLL that is not part of Windows: $name")
done

echo "exports: $names"
echo "imports: $(echo $imports)"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}"
  exit 1
fi
