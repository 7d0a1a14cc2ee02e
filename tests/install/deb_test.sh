#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a scratch root as dpkg
# would install it, and runs the tool and the pkg-config file from there.
# Usage: deb_test.sh BUILD_DIR WORK_DIR CPACK
set -euo pipefail
build=$1 work=$2 cpack=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
  fail "cpack: $(cat "$work/cpack.log")"
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $work/out"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = vqupdate ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libc6 <<<"$depends" || fail "Depends lacks libc6: $depends"

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/vqtool usr/include/vqupdate/vqupdate.h usr/lib/libvqupdate.so.1 \
    usr/lib/cmake/vqupdate/vqupdateConfig.cmake usr/lib/pkgconfig/vqupdate.pc; do
  [ -e "$root/$f" ] || fail "not in the package: $f"
done
"$root/usr/bin/vqtool" --version >"$work/version.txt" || fail "vqtool --version exited $?"
grep -qx 'vqtool [0-9][0-9.]*' "$work/version.txt" || fail "vqtool --version printed: $(cat "$work/version.txt")"
# Unpacked anywhere, the .pc file still points into its own tree.
includedir=$(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig pkg-config --variable=includedir vqupdate)
[ -f "$includedir/vqupdate/vqupdate.h" ] || fail "pkg-config includedir $includedir"
echo "ok: $(basename "$deb")"
