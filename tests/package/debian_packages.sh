#!/usr/bin/env bash
# The Debian packages as files, before anything is installed: lintian finds
# neither error nor warning in any, and their names, versions, summaries,
# dependencies, shlibs, ldconfig trigger, multiarch layout, manual pages and
# licence are what users and other packages rely on.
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

# Each its own summary, the first line of its description, as dpkg -l and
# apt search show it.
summaries=$(for package in "${packages[@]}"; do dpkg-deb -f "$(deb_of "$package")" Description | head -n 1; done)
[[ $(sort -u <<< "$summaries" | wc -l) -eq ${#packages[@]} ]] || fail "packages share a summary: $summaries"
echo "-- each package has a summary of its own"

# The libraries in the multiarch folder; the library and its development
# files co-installable across architectures.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
files_of() { dpkg-deb --fsys-tarfile "$(deb_of "$1")" | tar -t | sed 's|^\./|/|'; }
for package in libkt5241-1 libkt5241-dev; do
  [[ $(dpkg-deb -f "$(deb_of "$package")" Multi-Arch) == same ]] || fail "$package is not Multi-Arch: same"
done
[[ $(control_file libkt5241-1 postinst)$(control_file libkt5241-1 postrm) == "" ]] ||
  fail "libkt5241-1 has maintainer scripts (the ldconfig trigger does their work)"
for want in "libkt5241-1 /usr/lib/$multiarch/libkt5241.so.1" "libkt5241-dev /usr/lib/$multiarch/libkt5241.so" \
  "libkt5241-dev /usr/lib/$multiarch/pkgconfig/kt5241.pc" "libkt5241-dev /usr/lib/$multiarch/cmake/kt5241/kt5241Config.cmake" \
  "kt5241-tools /usr/lib/$multiarch/kt5241/libkt5241sim_gpib.so"; do
  read -r package path <<< "$want"
  files_of "$package" | grep -qxF "$path" || fail "$package has no $path"
done
if for package in "${packages[@]}"; do files_of "$package"; done | grep -E '^/usr/lib/[^/]+/?$' |
  grep -vx "/usr/lib/$multiarch/"; then
  fail "files above lie in /usr/lib, not in /usr/lib/$multiarch"
fi
pc=$(dpkg-deb --fsys-tarfile "$(deb_of libkt5241-dev)" | tar -xO "./usr/lib/$multiarch/pkgconfig/kt5241.pc")
grep -qx 'prefix=/usr' <<< "$pc" || fail "kt5241.pc has no prefix=/usr: $pc"
echo "-- /usr/lib/$multiarch, Multi-Arch: same, kt5241.pc with prefix=/usr"

# A manual page for every program, in the program's package.
for package in "${packages[@]:2}"; do
  for program in $(files_of "$package" | sed -n 's|^/usr/bin/||p'); do
    files_of "$package" | grep -qxF "/usr/share/man/man1/$program.1.gz" || fail "$package has no manual page of $program"
    echo "-- $package: /usr/bin/$program, /usr/share/man/man1/$program.1.gz"
  done
done

# Every package carries the licence text of LICENSE.
permission=$(grep -m1 '^Permission is hereby granted' "$license")
for package in "${packages[@]}"; do
  copyright=$(dpkg-deb --fsys-tarfile "$(deb_of "$package")" | tar -xO "./usr/share/doc/$package/copyright") ||
    fail "$package has no /usr/share/doc/$package/copyright"
  [[ $copyright == *"License: Expat"* && $copyright == *" $permission"* ]] ||
    fail "$package's copyright file lacks the licence"
done
echo "-- each package carries the MIT (Expat) licence"

# lintian exits non-zero on an error or a warning; the rest is shown.
report=$(lintian --no-cfg --fail-on error,warning "${debs[@]}" 2>&1) && status=0 || status=$?
grep -v 'running with root privileges' <<< "$report" | sed 's/^/   /' || true
[[ $status -eq 0 ]] || fail "lintian reports errors or warnings"
echo "-- lintian: no errors, no warnings"
