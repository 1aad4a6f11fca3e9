#!/usr/bin/env bash
# Run inside the Debian root of debian_install.sh, once the packages are
# installed there: what a user of each package finds and does, with nothing
# but the installed files.
#
#   debian_root_checks.sh VERSION PACKAGE...
set -euo pipefail
version=$1
shift
packages=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
has_package() { [[ " ${packages[*]} " == *" $1 "* ]]; }
expect_last_line() {  # expect_last_line TEXT COMMAND...
  local want=$1 output
  shift
  output=$("$@") || fail "$* exited with $?"
  [[ $(tail -n 1 <<< "$output") == "$want" ]] || fail "$*: last line '$(tail -n 1 <<< "$output")', want '$want'"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null || gcc -print-multiarch)
libdir=/usr/lib/$multiarch

# The library, in the multiarch folder, known to the loader (the trigger).
for package in libkt5241-1 libkt5241-dev; do
  [[ $(dpkg-query -W -f='${Multi-Arch}' "$package") == same ]] || fail "$package is not Multi-Arch: same"
done
# Multi-Arch: same packages are named with their architecture.
[[ $(dpkg-query -S "$libdir/libkt5241.so.1") == "libkt5241-1:$(dpkg --print-architecture): $libdir/libkt5241.so.1" ]] ||
  fail "libkt5241.so.1 is not in $libdir"
# (/lib is /usr/lib on a merged /usr.)
ldconfig -p | grep -qE "^\s*libkt5241\.so\.1 \(.*\) => (/usr)?/lib/$multiarch/libkt5241\.so\.1$" ||
  fail "ldconfig does not list $libdir/libkt5241.so.1"
echo "-- $libdir/libkt5241.so.1, Multi-Arch: same, in the loader's cache"

# Every program has its manual page, and the page lists documents that are
# there.
programs=(kt5241 kt5241-sim)
has_package kt5241-tango && programs+=(kt5241-tango)
for program in "${programs[@]}"; do
  page=$(man -w "$program") || fail "man -w $program finds no page"
  [[ $page == "/usr/share/man/man1/$program.1.gz" ]] || fail "man -w $program: $page"
  text=$(MANWIDTH=200 man -P cat "$program" 2> /dev/null) || fail "man $program does not render"
  grep -q "^ *$program - " <<< "$text" || fail "man $program: no NAME line"
  grep -q "^SYNOPSIS" <<< "$text" || fail "man $program: no SYNOPSIS"
  listed=$(sed -n '/^SEE ALSO/,$p' <<< "$text" | grep -o '/usr/share/doc/[^ ]*' || true)
  [[ -n $listed ]] || fail "man $program lists no document"
  for document in $listed; do
    [[ -f $document ]] || fail "man $program lists $document, which is not installed"
  done
  echo "-- man -w $program: $page; it lists $(wc -w <<< "$listed") installed documents"
done

# The programs' own pointers name installed documents of their packages.
pointer_of() {  # pointer_of PACKAGE COMMAND...: the path on the last line
  local package=$1 line path owner
  shift
  line=$("$@" | tail -n 1) || fail "$* exited with $?"
  path=${line##*: }
  [[ $path == /usr/share/doc/$package/* ]] || fail "$*: '$line' names no document of $package"
  [[ -f $path ]] || fail "$*: $path is not installed"
  owner=$(dpkg-query -S "$path" | cut -d: -f1)
  [[ $owner == "$package" ]] || fail "$*: $path is $owner's"
  echo "-- $*: $path"
}
pointer_of kt5241-tools kt5241 help panel
pointer_of kt5241-tools kt5241-sim --help
has_package kt5241-tango && pointer_of kt5241-tango kt5241-tango --help

# The tool, as root and as a user who is not.
[[ $(kt5241 --version) == "kt5241 $version" ]] || fail "kt5241 --version says '$(kt5241 --version)'"
kt5241 --sim demo > demo.log || { status=$?; cat demo.log >&2; fail "kt5241 --sim demo exited with $status"; }
setpriv --reuid=nobody --regid=nogroup --clear-groups kt5241 --sim demo > demo-user.log ||
  { status=$?; cat demo-user.log >&2; fail "kt5241 --sim demo as nobody exited with $status"; }
cmp -s demo.log demo-user.log || fail "kt5241 --sim demo says other things as nobody"
expect_last_line "1.5 V" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  kt5241 --sim --serial COM1 volt 1.5V + volt
echo "-- kt5241 --sim demo ($(wc -l < demo.log) lines) as root and as nobody; --sim --serial as nobody"

# Programs built against the installed files only: the examples with CMake
# (find_package), and with pkg-config, whose flags for the system's own
# folders it leaves out.
cflags=$(pkg-config --cflags kt5241 | xargs) libs=$(pkg-config --libs kt5241 | xargs)
[[ -z $cflags ]] || fail "pkg-config --cflags kt5241: '$cflags'"
[[ $libs == "-lkt5241" ]] || fail "pkg-config --libs kt5241: '$libs'"
cmake -S /usr/share/doc/kt5241/examples -B examples -G Ninja > cmake.log 2>&1 ||
  { cat cmake.log >&2; fail "configuring the installed examples"; }
cmake --build examples > build.log 2>&1 || { cat build.log >&2; fail "building the installed examples"; }
cc -Wall -Wextra -Werror -o set_and_read /usr/share/doc/kt5241/examples/c/set_and_read.c \
  $(pkg-config --cflags --libs kt5241)
sim_gpib=$(dpkg-query -L kt5241-tools | grep '/libkt5241sim_gpib\.so$')
export KT5241_GPIB_LIBRARY=$sim_gpib
expect_last_line "voltage 1.5 V" examples/kt5241_example_c gpib 5
expect_last_line "current 2.5 mA" examples/kt5241_example_cpp gpib 5
expect_last_line "voltage 1.5 V" ./set_and_read gpib 5
unset KT5241_GPIB_LIBRARY
echo "-- pkg-config --cflags --libs kt5241: '$cflags $libs'; the examples build and run"

# A package built against libkt5241-dev depends on libkt5241-1 through its
# shlibs file.
mkdir -p shlibs/debian && : > shlibs/debian/control
depends=$(cd shlibs && dpkg-shlibdeps -O "$work/set_and_read" 2> /dev/null)
[[ $depends == *"libkt5241-1 (>= $version)"* ]] || fail "dpkg-shlibdeps gives '$depends'"
echo "-- $depends"

if has_package kt5241-tango; then
  missing=$(ldd /usr/bin/kt5241-tango | grep 'not found' || true)
  [[ -z $missing ]] || fail "kt5241-tango lacks libraries: $missing"
  echo "-- kt5241-tango finds all its libraries"
fi
