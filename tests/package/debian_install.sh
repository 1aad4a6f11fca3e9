#!/usr/bin/env bash
# The Debian packages as a user installs them: dpkg -i on this machine, a
# program built against the installed files only, the installed tool, and
# a removal that leaves nothing behind.
#
#   debian_install.sh DIST_DIR VERSION
#
# It changes the system, so it needs root (exit 77, skipped, otherwise) and
# runs alone.  Whatever happens, the packages are purged at the end.
set -euo pipefail
dist=$1 version=$2

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing the Debian packages needs root (dpkg -i); run the package stage as root to test them"
  exit 77
fi

arch=$(dpkg --print-architecture)
packages=(libkt5241-1 libkt5241-dev kt5241-tools)
[[ -f "$dist/kt5241-tango_${version}_$arch.deb" ]] && packages+=(kt5241-tango)
debs=()
for package in "${packages[@]}"; do
  debs+=("$dist/${package}_${version}_$arch.deb")
  [[ -f ${debs[-1]} ]] || { echo "FAIL: no ${debs[-1]}" >&2; exit 1; }
done

status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || echo not-installed; }
for package in "${packages[@]}"; do
  if [[ $(status_of "$package") != not-installed ]]; then
    # Not ours to remove: an earlier run that was killed, or a real
    # installation.
    echo "FAIL: $package is on this machine already ($(status_of "$package")); remove it first:" >&2
    echo "  dpkg --purge ${packages[*]}" >&2
    exit 1
  fi
done

work=$(mktemp -d)
installed=no
cleanup() {
  if [[ $installed == yes ]]; then
    dpkg --purge "${packages[@]}" > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_last_line() {  # expect_last_line TEXT COMMAND...
  local want=$1 output
  shift
  output=$("$@") || fail "$* exited with $?"
  [[ $(tail -n 1 <<< "$output") == "$want" ]] || fail "$*: last line '$(tail -n 1 <<< "$output")', want '$want'"
}

echo "-- dpkg -i ${debs[*]##*/}"
installed=yes
dpkg -i "${debs[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
for package in "${packages[@]}"; do
  [[ $(status_of "$package") == installed ]] || fail "$package is $(status_of "$package") after dpkg -i"
  dpkg-query -L "$package" >> "$work/files"
done

# Away from the source and build trees, with nothing pointing elsewhere.
cd "$work"
unset KT5241_LIBRARY KT5241_GPIB_LIBRARY KT5241_SIM_GPIB KT5241_SIM_GPIB_LIBRARY KT5241_COM1 LD_LIBRARY_PATH
export PKG_CONFIG_PATH=

# The loader knows the library (the ldconfig trigger ran).
loader_cache() { ldconfig -p | grep -F libkt5241 || true; }
[[ $(loader_cache) == *"libkt5241.so.1 "* ]] || fail "ldconfig does not list libkt5241.so.1"

# The tool.
[[ $(kt5241 --version) == "kt5241 $version" ]] || fail "kt5241 --version says '$(kt5241 --version)'"
kt5241 --sim demo > "$work/demo.log" || {
  status=$?
  cat "$work/demo.log" >&2
  fail "kt5241 --sim demo exited with $status"
}
echo "-- kt5241 --sim demo: $(wc -l < "$work/demo.log") lines, exit 0"

# The examples, built with CMake (find_package) from where the development
# package put them, run against the installed simulated GPIB library.
cmake -S /usr/share/doc/kt5241/examples -B "$work/examples" -G Ninja > "$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "configuring the installed examples"; }
cmake --build "$work/examples" > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "building the installed examples"; }
sim_gpib=$(dpkg-query -L kt5241-tools | grep '/libkt5241sim_gpib\.so$')
export KT5241_GPIB_LIBRARY=$sim_gpib
expect_last_line "voltage 1.5 V" "$work/examples/kt5241_example_c" gpib 5
expect_last_line "current 2.5 mA" "$work/examples/kt5241_example_cpp" gpib 5
# ... and with pkg-config.
cc -Wall -Wextra -Werror -o "$work/set_and_read" /usr/share/doc/kt5241/examples/c/set_and_read.c \
  $(pkg-config --cflags --libs kt5241)
expect_last_line "voltage 1.5 V" "$work/set_and_read" gpib 5
unset KT5241_GPIB_LIBRARY
echo "-- the examples build against the installed files and run"

# A package built against libkt5241-dev depends on libkt5241-1 through its
# shlibs file.
mkdir -p "$work/shlibs/debian" && : > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$work/set_and_read" 2> /dev/null)
[[ $depends == *"libkt5241-1 (>= $version)"* ]] || fail "dpkg-shlibdeps gives '$depends'"
echo "-- $depends"

if [[ " ${packages[*]} " == *" kt5241-tango "* ]]; then
  missing=$(ldd /usr/bin/kt5241-tango | grep 'not found' || true)
  [[ -z $missing ]] || fail "kt5241-tango lacks libraries: $missing"
  echo "-- kt5241-tango finds all its libraries"
fi

# Removal: every file the packages brought goes, and so do their folders.
echo "-- dpkg --purge ${packages[*]}"
dpkg --purge "${packages[@]}" > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
installed=no
for package in "${packages[@]}"; do
  [[ $(status_of "$package") == not-installed ]] || fail "$package is $(status_of "$package") after dpkg --purge"
done
left=()
while read -r path; do
  [[ -e $path || -L $path ]] || continue
  # Folders of the system (/usr/lib, /usr/share/doc) stay; the packages'
  # own must not.
  if [[ -d $path && ! -L $path ]] && [[ $path != *kt5241* ]]; then
    continue
  fi
  left+=("$path")
done < "$work/files"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
[[ -z $(loader_cache) ]] || fail "ldconfig still lists $(loader_cache)"
echo "the Debian packages install, work and go away cleanly"
