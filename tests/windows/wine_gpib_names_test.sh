#!/usr/bin/env bash
# Which NI-488.2 library the Windows driver loads, under Wine:
#
#   wine_gpib_names_test.sh PREFIX WINE DRIVER_CHECK DLL SIM_GPIB FIRST SECOND
#
# FIRST and SECOND are the names the driver of this build tries, in that
# order (64-bit: ni4882.dll gpib-32.dll; 32-bit: gpib-32.dll ni4882.dll).
# For every case a fresh folder holds a copy of DRIVER_CHECK (the program's
# folder is where the driver looks, besides the system's) and the simulated
# library SIM_GPIB under the names of the case; driver_check gpib-names
# then says which one the driver loaded:
#   both names           FIRST
#   SECOND only          SECOND
#   FIRST only           FIRST
#   neither              none (220)
#   both, but only in the current folder and not in the program's: none
#   both, and KT5241_GPIB_LIBRARY naming a third copy: that copy only.
#
# The prefix is $WINEPREFIX when that is set, else PREFIX (as wine_test.sh).
set -euo pipefail
prefix=$1 wine=$2 program=$3 dll=$4 sim=$5 first=$6 second=$7
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$prefix}
unset KT5241_GPIB_LIBRARY

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# run CASE EXPECTED NAME... : the case's folder with the library under each NAME.
run() {
  local name=$1 expected=$2
  shift 2
  local dir=$work/program-$name
  mkdir -p "$dir"
  cp "$program" "$dir/driver_check.exe"
  for library in "$@"; do cp "$sim" "$dir/$library"; done
  echo "-- $name: ${*:-no library}; expected $expected"
  "$wine" "$dir/driver_check.exe" gpib-names "$dll" "$expected" || status=1
}

run both "$first" "$first" "$second"
run second-only "$second" "$second"
run first-only "$first" "$first"
run neither none

mkdir -p "$work/current"
for library in "$first" "$second"; do cp "$sim" "$work/current/$library"; done
cd "$work/current"
run elsewhere none
cd "$work"

mkdir -p "$work/named"
cp "$sim" "$work/named/named-gpib.dll"
named="Z:${work//\//\\}\\named\\named-gpib.dll"
KT5241_GPIB_LIBRARY=$named run named "$named" "$first" "$second"

exit $status
