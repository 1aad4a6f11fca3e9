# shellcheck shell=bash
# Sourced by the Windows package tests: a scratch folder $work with a fresh,
# headless Wine prefix in it ($WINEPREFIX, not yet booted; WINEARCH as the
# caller set it), both gone at exit, and fail.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko installation prompts in a headless prefix, and no menu
# entries of this machine's desktop for the Start-menu entries the
# installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config
cleanup() {
  wineserver -k > /dev/null 2>&1 || true
  wineserver -w > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
