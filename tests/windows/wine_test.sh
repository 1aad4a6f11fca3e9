#!/bin/sh
# Runs the Windows tests' steps under Wine, headless (WINEDEBUG=-all).
#
#   wine_test.sh setup   PREFIX              make the Wine prefix unless it exists
#   wine_test.sh run     PREFIX WINE PROGRAM [ARG...]
#   wine_test.sh cleanup PREFIX              remove the prefix the setup made
#
# The prefix is $WINEPREFIX when that is set (it is kept), else PREFIX (a
# prefix of the build tree, removed by cleanup once its wineserver ended).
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
    [ -d "$WINEPREFIX/drive_c/windows/system32" ] || wineboot -i
    ;;
  run)
    exec "$@"
    ;;
  cleanup)
    if [ "$own" = yes ] && [ -d "$WINEPREFIX" ]; then
      wineserver -w || true
      rm -rf "$WINEPREFIX"
    fi
    ;;
  *)
    echo "wine_test.sh: unknown step $step" >&2
    exit 2
    ;;
esac
