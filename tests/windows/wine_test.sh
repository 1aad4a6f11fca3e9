#!/bin/sh
# Runs the Windows tests' steps under Wine, headless (WINEDEBUG=-all).
#
#   wine_test.sh setup   PREFIX WINE         make the Wine prefix unless it
#                                            exists, and start its session
#   wine_test.sh run     PREFIX WINE PROGRAM [ARG...]
#   wine_test.sh cleanup PREFIX              remove the prefix the setup made
#
# The prefix is $WINEPREFIX when that is set (it is kept), else PREFIX (a
# prefix of the build tree, removed by cleanup once its wineserver ended).
#
# The setup runs one program before any test does: in a session that has
# just started, programs started side by side (ctest -j) can hang when they
# exit.  For a prefix of its own it keeps the wineserver up between the
# tests (until 30 s after the last program ends, so that nothing stays
# behind when the cleanup does not run).
set -eu
step=$1
default=$2
shift 2
export WINEDEBUG=-all
if [ -n "${WINEPREFIX:-}" ]; then
  own=no
else
  own=yes
  WINEPREFIX=$default
fi
export WINEPREFIX
case "$step" in
  setup)
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] || wineboot -i
    if [ "$own" = yes ]; then
      # A server of this prefix from before (wineboot's, a last run's)
      # ends, and a new one stays up.
      wineserver -k > /dev/null 2>&1 || true
      wineserver -w
      wineserver -p30 > /dev/null 2>&1
    fi
    "$1" cmd /c exit 0
    ;;
  run)
    exec "$@"
    ;;
  cleanup)
    if [ "$own" = yes ] && [ -d "$WINEPREFIX" ]; then
      wineserver -k > /dev/null 2>&1 || true
      wineserver -w || true
      rm -rf "$WINEPREFIX"
    fi
    ;;
  *)
    echo "wine_test.sh: unknown step $step" >&2
    exit 2
    ;;
esac
