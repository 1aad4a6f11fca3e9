#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a C program against
# the installed package, once with pkg-config and once with find_package.
set -euo pipefail
build=$1 here=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libkt5241.so.1.1.0' | head -n1)")
test -L "$libdir/libkt5241.so" && test -L "$libdir/libkt5241.so.1"
test -f "$prefix/include/kt5241.h"
# The interface description, the tool and the simulator come along.
test -f "$prefix/share/kt5241/kt5241.idl" && test -f "$prefix/share/kt5241/kt5241.tlb"
test -x "$prefix/bin/kt5241" && test -x "$prefix/bin/kt5241-sim"
test -f "$libdir/kt5241/libkt5241sim_gpib.so"
# The Tango server, where it was built, comes along and finds the installed
# driver by its run path.
if [[ -x "$build/kt5241-tango" ]]; then
  test -x "$prefix/bin/kt5241-tango"
  driver=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/kt5241-tango" | awk '$1 == "libkt5241.so.1" { print $3 }')
  test "$(readlink -f "$driver")" = "$(readlink -f "$libdir/libkt5241.so.1")"
fi

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
"$cc" -Wall -Wextra -Werror -o "$work/by_pkgconfig" "$here/consumer.c" $(pkg-config --cflags --libs kt5241)
LD_LIBRARY_PATH=$libdir "$work/by_pkgconfig"

# find_package
mkdir -p "$work/project"
cp "$here/consumer.c" "$work/project/"
cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(kt5241 1.1 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE kt5241::kt5241)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/project/build" >/dev/null
# The imported target carries the run path to the installed library.
"$work/project/build/consumer"
