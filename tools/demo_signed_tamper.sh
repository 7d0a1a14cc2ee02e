#!/usr/bin/env bash
# The last step of `make demo-signed`. Someone without the producer's key
# builds a package set of their own for the demo's old installation, with
# the default build's vqtool, and puts it in place of the producer's files
# beside the producer's manifest. The checksums of the package format are
# all right, so a build without trusted keys applies it; the signed build
# refuses it, names the reason, and leaves the databases as they were.
# Usage: demo_signed_tamper.sh SIGNED_VQTOOL DEFAULT_VQTOOL DEMO_DIR PUBLIC_KEY_HEX_FILE
set -euo pipefail
signed=$1
plain=$2
demo=$3
trust=$(cat "$4")
version=$(sed -n 's/^DataFileVersion=\([0-9.]*\).*/\1/p' "$demo/packages/vq120011.con")
rm -rf "$demo/foreign" "$demo/foreign-set" "$demo/tampered" "$demo/target" "$demo/target-plain"

echo
echo "tampering: a foreign package set (a fifth of the records, version $version) in place of the"
echo "producer's files, the producer's manifest kept"
"$plain" sample "$demo/foreign" --scale 0.2 --quiet
"$plain" diff "$demo/old" "$demo/foreign" "$demo/foreign-set" --version "$version" --quiet
cp -r "$demo/packages" "$demo/tampered"
cp "$demo/foreign-set"/* "$demo/tampered/"
cp -r "$demo/old" "$demo/target"
cp -r "$demo/old" "$demo/target-plain"

databases() { (cd "$1/VQ3" && find . -name 'vq1000*' -type f -exec sha256sum {} + | sort); }
before=$(databases "$demo/target")

echo
echo "\$ vqtool verify-signature tampered --trust <demo key>"
if "$signed" verify-signature "$demo/tampered" --trust "$trust"; then
  echo "FAILED: the tampered set verifies" >&2
  exit 1
fi
echo "\$ vqtool apply target tampered            # the signed build"
if "$signed" apply "$demo/target" "$demo/tampered"; then
  echo "FAILED: the signed build applied the tampered set" >&2
  exit 1
fi
if [ "$(databases "$demo/target")" != "$before" ]; then
  echo "FAILED: the refused update changed the databases" >&2
  exit 1
fi
echo "\$ vqtool apply target-plain tampered      # a build without PackageTrustKeys"
"$plain" apply "$demo/target-plain" "$demo/tampered" --quiet && echo "applied (result 0)"
echo
echo "result: the signed build refused the tampered set and left the databases as they were;"
echo "a build without trusted keys would have installed it"
