#!/usr/bin/env bash
# Installs the build tree under a scratch prefix and uses it as another project
# would: a separate CMake project with find_package(vqupdate CONFIG), and a
# plain compiler call with pkg-config. Each consumer applies a package set made
# by the installed vqtool to its own copy of a sample installation.
# Usage: consumer_test.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE_DIR LIBDIR CMAKE CXX
set -euo pipefail
build=$1 work=$2 consumer=$3 libdir=$4 cmake=$5 cxx=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/vqupdate/vqupdate.h include/vqupdate/export.h bin/vqtool \
    "$libdir/libvqupdate.so" "$libdir/libvqupdate.so.1" \
    "$libdir/cmake/vqupdate/vqupdateConfig.cmake" \
    "$libdir/cmake/vqupdate/vqupdateConfigVersion.cmake" \
    "$libdir/cmake/vqupdate/vqupdateTargets.cmake" "$libdir/pkgconfig/vqupdate.pc"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
lib=$prefix/$libdir/libvqupdate.so
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libvqupdate.so.1 ] || fail "soname is '$soname', not libvqupdate.so.1"
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "UpDate vq110062_0000 " ] || fail "the library exports: $exports"

# A sample installation and the package set that takes it to 1.0.1.
vqtool=$prefix/bin/vqtool
"$vqtool" sample "$work/old" --seed 5 --scale 0.005 >/dev/null
"$vqtool" sample "$work/new" --seed 5 --scale 0.006 >/dev/null
"$vqtool" diff "$work/old" "$work/new" "$work/pkg" --version 1.0.1.000000 >/dev/null
packages=("$work"/pkg/*.vqi)
cp -r "$work/old" "$work/by-cmake"
cp -r "$work/old" "$work/by-pkgconfig"

# The consumer's program must use the installed library and reach UpDate.
check_update() {  # program root
  # Read whole first: grep -q stops at the first match, and with pipefail the
  # writer's SIGPIPE would fail the pipe.
  local libraries
  libraries=$(ldd "$1")
  grep -q "libvqupdate.so.1 => $prefix/" <<<"$libraries" || fail "$1 does not load $lib: $libraries"
  "$1" "$2" "${packages[@]}" || fail "$1 $2: UpDate returned $?"
  grep -q '^DataFileVersion=1.0.1.000000' "$2/VQ3/vq120011.con" ||
    fail "$2: version not advanced"
  "$vqtool" verify "$2" >"$work/verify.log" || fail "$2 fails verify: $(cat "$work/verify.log")"
}

"$cmake" -S "$consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/consumer.log"
grep -qx "vqupdate_DIR:PATH=$prefix/$libdir/cmake/vqupdate" "$work/consumer-build/CMakeCache.txt" ||
  fail "find_package did not take the installed package: $(grep vqupdate_DIR "$work/consumer-build/CMakeCache.txt")"
"$cmake" --build "$work/consumer-build" >>"$work/consumer.log"
check_update "$work/consumer-build/consumer" "$work/by-cmake"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion vqupdate)" = 1.0 ] || fail "pkg-config: $(pkg-config --modversion vqupdate)"
# shellcheck disable=SC2046  # the flags are meant to split
"$cxx" -std=c++20 -o "$work/consumer-pc" "$consumer/main.cc" $(pkg-config --cflags --libs vqupdate) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vqupdate)"
check_update "$work/consumer-pc" "$work/by-pkgconfig"
echo "ok: installed tree used through CMake and pkg-config"
