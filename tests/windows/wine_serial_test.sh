#!/usr/bin/env bash
# Runs a Windows program under Wine with COM1 leading to the build machine's
# serial simulator:
#
#   wine_serial_test.sh PREFIX SIM WINE PROGRAM [ARG...]
#
#   1. starts SIM (kt5241-sim of a native build) with instruments 1,2 and
#      3,4 (block check on) and 5,6 (block check off), identification
#      $KT5241_TEST_IDN; it makes a
#      pseudo-terminal and prints its path on the first line;
#   2. maps COM1 of the Wine prefix to that pseudo-terminal, both ways Wine
#      knows: the value COM1 under HKLM\Software\Wine\Ports, which Wine's
#      mount manager reads whenever it starts (and which it would otherwise
#      point at /dev/ttyS0), and the link dosdevices/com1 itself, for a mount
#      manager that has already started;
#   3. runs WINE PROGRAM ARG... IDN, the identification appended;
#   4. stops the simulator and gives COM1 back its earlier mapping.
#
# The prefix is $WINEPREFIX when that is set, else PREFIX (as wine_test.sh).
# KT5241_SIM_OPTIONS, when set, holds further options for the simulator,
# separated by blanks (faults, for instance: --fault late:1:ms=1200:at=3,4).
# Exit status: the program's, or 2 when the simulator did not start.
set -euo pipefail
prefix=$1
sim=$2
shift 2
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$prefix}
idn=${KT5241_TEST_IDN:-"KT,5241 serial simulator,W32,1.1"}
wine=$1
ports='HKLM\Software\Wine\Ports'
link=$WINEPREFIX/dosdevices/com1

[[ -d "$WINEPREFIX/drive_c/windows/system32" ]] || wineboot -i

work=$(mktemp -d)
sim_pid=
old_link=
old_value=
had_value=no
restore() {
  set +e
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2> /dev/null && wait "$sim_pid" 2> /dev/null
  if [[ "$had_value" == yes ]]; then
    "$wine" reg add "$ports" /v COM1 /t REG_SZ /d "$old_value" /f > /dev/null 2>&1
  else
    "$wine" reg delete "$ports" /v COM1 /f > /dev/null 2>&1
  fi
  rm -f "$link"
  [[ -n "$old_link" ]] && ln -s "$old_link" "$link"
  rm -rf "$work"
}
trap restore EXIT

read -r -a extra <<< "${KT5241_SIM_OPTIONS:-}"
"$sim" --instrument 1,2 --instrument 3,4 --instrument 5,6,bcc=off --idn "$idn" "${extra[@]}" > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
pty=
for _ in $(seq 100); do
  if IFS= read -r pty < "$work/sim.out" && [[ -n "$pty" ]]; then break; fi
  kill -0 "$sim_pid" 2> /dev/null || break
  sleep 0.1
done
if [[ -z "$pty" || ! -e "$pty" ]]; then
  echo "wine_serial_test.sh: $sim did not start:" >&2
  cat "$work/sim.err" >&2
  exit 2
fi
echo "-- COM1 -> $pty (kt5241-sim, pid $sim_pid)"

old_link=$(readlink "$link" || true)
if query=$("$wine" reg query "$ports" /v COM1 2> /dev/null | tr -d '\r' | grep -E '^ +COM1 +REG_SZ'); then
  had_value=yes
  old_value=$(sed -E 's/^ +COM1 +REG_SZ +//' <<< "$query")
fi
"$wine" reg add "$ports" /v COM1 /t REG_SZ /d "$pty" /f > /dev/null
ln -sfn "$pty" "$link"

status=0
"$@" "$idn" || status=$?
exit $status
