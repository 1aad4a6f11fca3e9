#!/usr/bin/env bash
# Every package shows the project's version, and the wheel its licence.
# (The Debian packages' fields, the installer's uninstall entry and the
# DLL's version resource are checked where those are tested.)
#
#   versions.sh DIST_DIR VERSION NATIVE_BUILD
set -euo pipefail
dist=$1 version=$2 build=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

said=$("$build/kt5241" --version)
[[ $said == "kt5241 $version" ]] || fail "kt5241 --version says '$said'"

for file in "kt5241-$version-windows.zip" "kt5241-$version-setup.exe"; do
  [[ -f $dist/$file ]] || fail "no $dist/$file"
done

wheel=$dist/kt5241-$version-py3-none-any.whl
[[ -f $wheel ]] || fail "no $wheel (the Python package's version differs?)"
metadata=$(unzip -p "$wheel" "kt5241-$version.dist-info/METADATA")
grep -qx "Version: $version" <<< "$metadata" || fail "the wheel's metadata gives another version"
grep -qx "License: MIT" <<< "$metadata" || fail "the wheel's metadata names no MIT licence"
[[ $(unzip -p "$wheel" "kt5241-$version.dist-info/LICENSE") == *"the kt5241 authors"* ]] ||
  fail "the wheel carries no licence file"
echo "kt5241 --version, the Windows packages and the wheel: $version"
