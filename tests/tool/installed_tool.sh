#!/usr/bin/env bash
# The installed tool finds the installed driver and the installed simulated
# GPIB library, and runs a command of each link with --sim.
#   installed_tool.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kt5241-tool-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
# Away from the build tree, with none of the variables that point elsewhere.
unset KT5241_GPIB_LIBRARY KT5241_SIM_GPIB KT5241_SIM_GPIB_LIBRARY KT5241_COM1 LD_LIBRARY_PATH
cd "$prefix"

expect() {  # expect TEXT COMMAND...
  local want=$1 got
  shift
  got=$("$@")
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: $*: got '$got', want '$want'" >&2
    exit 1
  fi
}
expect "KT,5241 simulator,RS12,1.0" "$prefix/bin/kt5241" --sim --serial COM1 idn
expect "output voltage set to 1.5 V
1.5 V" "$prefix/bin/kt5241" --sim --serial COM1 volt 1.5V + volt

# Its pointer names the installed document, the build tree's the source
# tree's; the manual page lists the installed documents too.
last_line() { "$@" | tail -n 1; }
expect "Its JSON API and its defences: $prefix/share/doc/kt5241-tools/panel.md" last_line "$prefix/bin/kt5241" help panel
test -f "$prefix/share/doc/kt5241-tools/panel.md"
expect "Its JSON API and its defences: docs/panel.md" last_line "$build/kt5241" help panel
expect "The gateway, its rules and its error entries: $prefix/share/doc/kt5241-tools/gateway.md" \
  last_line "$prefix/bin/kt5241" help serve
test -f "$prefix/share/doc/kt5241-tools/gateway.md"
if command -v help2man > /dev/null; then
  zcat "$prefix/share/man/man1/kt5241.1.gz" | grep -qF "${prefix//-/\\-}/share/doc/kt5241\\-tools/tool.md"
fi

# --sim over GPIB needs the simulated library among the installed files.
if [[ -z $(find "$prefix" -name 'libkt5241sim_gpib.so*' -print -quit) ]]; then
  echo "SKIP: the simulated GPIB library is not installed" >&2
  exit 77
fi
expect "KT,5241 simulator,GPIB05,1.0" "$prefix/bin/kt5241" --sim idn
echo "the installed tool works"
