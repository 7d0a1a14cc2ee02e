#!/usr/bin/env bash
# Checks a built vqupdate.dll the way the product's host sees it, from its PE
# tables (objdump -p):
#   - exactly two exports, undecorated: UpDate with ordinal 1 and
#     vq110062_0000 with ordinal 2;
#   - imports from system DLLs only (KERNEL32.dll, msvcrt.dll): the C and C++
#     runtimes are linked in, so no libgcc/libstdc++/winpthread DLL is needed;
#   - the kernel32 file-system, profile and mapping calls the library is
#     built on are imported, so the Win32 layer really calls them;
#   - for a 32-bit DLL, the calling conventions: vq110062_0000 removes its
#     five arguments itself (every return is "ret $0x14"), UpDate leaves
#     them to the caller (plain "ret").
# Usage: check_exports.sh path/to/vqupdate.dll
set -euo pipefail

dll=${1:?usage: check_exports.sh path/to/vqupdate.dll}
[ -f "$dll" ] || { echo "FAIL: $dll not found"; exit 1; }

# The objdump of either mingw-w64 toolchain that reads this DLL's format.
objdump=""
for tool in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  if command -v "$tool" >/dev/null && "$tool" -f "$dll" >/dev/null 2>&1; then
    objdump=$tool
    break
  fi
done
[ -n "$objdump" ] || { echo "FAIL: no mingw-w64 objdump reads $dll"; exit 1; }

headers=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- Exports ----
# "[Ordinal/Name Pointer] Table" lists "[index] name" in name order; the
# "Export Address Table" lists "[index] +base[ordinal] rva Export RVA".
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
             on && /^[ \t]*\[/ {print $NF; next}
             on {exit}' <<<"$headers")
ordinals=$(awk '/^Export Address Table -- Ordinal Base/ {on=1; next}
                on && /\+base\[/ {
                  match($0, /\+base\[ *[0-9]+\]/); o = substr($0, RSTART + 6, RLENGTH - 7);
                  gsub(/ /, "", o); print o, $(NF - 2); next}
                on {exit}' <<<"$headers")
# Each name with its unbiased ordinal.
name_ordinals=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                     on && /^[ \t]*\[/ {i = $0; gsub(/^[ \t]*\[ *|\].*$/, "", i); print i, $NF; next}
                     on {exit}' <<<"$headers")
ordinal_base=$(awk '/^Ordinal Base/ {print $NF; exit}' <<<"$headers")

echo "exports of $dll:"
sed -n '/^Export Address Table -- /,/^$/p;/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers"

[ "$(tr '\n' ' ' <<<"$names")" = "UpDate vq110062_0000 " ] ||
  fail "exported names are [$(tr '\n' ' ' <<<"$names")], expected exactly [UpDate vq110062_0000]"
[ "$ordinal_base" = "1" ] || fail "ordinal base is $ordinal_base, expected 1"
[ "$(wc -l <<<"$ordinals")" = "2" ] || fail "export address table has $(wc -l <<<"$ordinals") entries, expected 2"

# objdump prints the name pointer table with each name's *ordinal index*
# ("[index]" is the unbiased ordinal), so ordinal = base + index.
for expected in "UpDate 1" "vq110062_0000 2"; do
  set -- $expected
  index=$(awk -v n="$1" '$2 == n {print $1}' <<<"$name_ordinals")
  if [ -z "$index" ]; then
    fail "$1 is not exported by name"
  elif [ $((ordinal_base + index)) != "$2" ]; then
    fail "$1 has ordinal $((ordinal_base + index)), expected $2"
  fi
done

# ---- Imports ----
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u)
echo "imported DLLs:"
sed 's/^/  /' <<<"$dlls"
grep -qix 'KERNEL32.dll' <<<"$dlls" || fail "KERNEL32.dll is not imported"
while read -r name; do
  [ -z "$name" ] && continue
  case "${name,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports $name, which is not a system DLL" ;;
  esac
done <<<"$dlls"

kernel32=$(awk '/DLL Name: / {on = (tolower($NF) == "kernel32.dll"); next}
                /^[ \t]*$/ {on = 0; next}
                on && NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $NF}' <<<"$headers" | sort -u)
for fn in GetDiskFreeSpaceExA ReadFile LockFileEx UnlockFileEx \
          GetFileAttributesA SetFileAttributesA CopyFileA \
          MoveFileExA DeleteFileA CreateFileA CreateFileMappingA MapViewOfFile \
          UnmapViewOfFile GetFileSize CloseHandle FlushViewOfFile FlushFileBuffers; do
  grep -qx "$fn" <<<"$kernel32" || fail "$fn is not imported from KERNEL32.dll"
done

# ---- Calling conventions (32-bit only) ----
if grep -q 'file format pei-i386' <<<"$("$objdump" -f "$dll")"; then
  image_base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")
  # Every return instruction of the function at an export's RVA, up to the
  # next function label.
  returns_of() {
    local rva=$1 start
    start=$((16#$image_base + 16#$rva))
    "$objdump" -d --no-show-raw-insn --start-address=$start --stop-address=$((start + 4096)) "$dll" |
      awk -v first="$(printf '%x' "$start")" '
        /^[0-9a-f]+ <.*>:$/ { if (seen) done = 1; else if ($1 ~ ("^0*" first "$")) seen = 1; next }
        seen && !done && /\tret/ { sub(/^.*\tret/, "ret"); gsub(/[ \t]+/, " "); print }'
  }
  while read -r ordinal rva; do
    case $ordinal in
      1) name=UpDate want="ret" ;;
      2) name=vq110062_0000 want="ret \$0x14" ;;
      *) continue ;;
    esac
    rets=$(returns_of "$rva" | sort -u)
    echo "$name returns with: $(tr '\n' ';' <<<"$rets")"
    [ "$rets" = "$want" ] || fail "$name returns with [$(tr '\n' ';' <<<"$rets")], expected [$want]"
  done <<<"$ordinals"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed for $dll"
  exit 1
fi
echo "OK: $dll exports UpDate @1 and vq110062_0000 @2 only and imports system DLLs only"
