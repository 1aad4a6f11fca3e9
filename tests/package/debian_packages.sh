#!/usr/bin/env bash
# The Debian packages as files, before anything is installed: lintian finds
# no error in any, and their names, versions, dependencies, shlibs, ldconfig
# trigger and licence are what users and other packages rely on.
#
#   debian_packages.sh DIST_DIR VERSION LICENSE_FILE
set -euo pipefail
dist=$1 version=$2 license=$3
arch=$(dpkg --print-architecture)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

packages=(libkt5241-1 libkt5241-dev kt5241-tools)
[[ -f "$dist/kt5241-tango_${version}_$arch.deb" ]] && packages+=(kt5241-tango)
debs=()
for package in "${packages[@]}"; do
  deb=$dist/${package}_${version}_$arch.deb
  [[ -f $deb ]] || fail "no $deb"
  debs+=("$deb")
  [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "$deb is not $package"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package has version $(dpkg-deb -f "$deb" Version)"
done
deb_of() { echo "$dist/${1}_${version}_$arch.deb"; }
depends_of() { dpkg-deb -f "$(deb_of "$1")" Depends; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb_of "$1")" | tar -xO "./$2" 2> /dev/null || true; }

# Dependencies: the library's own from dpkg-shlibdeps, the others on it.
[[ $(depends_of libkt5241-1) == *"libc6 ("* ]] || fail "libkt5241-1 depends on '$(depends_of libkt5241-1)'"
[[ $(depends_of libkt5241-dev) == *"libkt5241-1 (= $version)"* ]] || fail "libkt5241-dev depends on '$(depends_of libkt5241-dev)'"
for package in "${packages[@]:2}"; do
  [[ $(depends_of "$package") == *"libkt5241-1 (>= $version)"* && $(depends_of "$package") == *"libc6 ("* ]] ||
    fail "$package depends on '$(depends_of "$package")'"
done
# Packages built against the library depend on it through its shlibs file;
# the loader's cache is updated through libc's trigger.
[[ $(control_file libkt5241-1 shlibs) == "libkt5241 1 libkt5241-1 (>= $version)" ]] ||
  fail "libkt5241-1's shlibs: '$(control_file libkt5241-1 shlibs)'"
[[ $(control_file libkt5241-1 triggers) == "activate-noawait ldconfig" ]] ||
  fail "libkt5241-1's triggers: '$(control_file libkt5241-1 triggers)'"
echo "-- ${packages[*]} $version: dependencies, shlibs and trigger as they should be"

# Every package carries the licence text of LICENSE.
permission=$(grep -m1 '^Permission is hereby granted' "$license")
for package in "${packages[@]}"; do
  copyright=$(dpkg-deb --fsys-tarfile "$(deb_of "$package")" | tar -xO "./usr/share/doc/$package/copyright") ||
    fail "$package has no /usr/share/doc/$package/copyright"
  [[ $copyright == *"License: Expat"* && $copyright == *" $permission"* ]] ||
    fail "$package's copyright file lacks the licence"
done
echo "-- each package carries the MIT (Expat) licence"

# lintian exits non-zero on an error; warnings are shown.
report=$(lintian --no-cfg --fail-on error "${debs[@]}" 2>&1) && status=0 || status=$?
grep -v 'running with root privileges' <<< "$report" | sed 's/^/   /' || true
[[ $status -eq 0 ]] || fail "lintian reports errors"
echo "-- lintian: no errors"
