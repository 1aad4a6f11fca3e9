#!/usr/bin/env bash
# Starts kt5241-tango against the simulator, with a Tango file database (no
# Tango database server needed), and prints how a client reaches it:
#
#   scripts/run-tango-sim.sh          one device, sim/kt5241/1, on the simulated GPIB bus (address 5)
#   scripts/run-tango-sim.sh serial   two devices, sim/kt5241/1 and sim/kt5241/2, on one simulated line
#
#   KT5241_TANGO_PORT (45241)  the server's port on 127.0.0.1
#   KT5241_BUILD_DIR (build)   where the project is built (it is built first)
#
# The server runs until Ctrl-C.  It runs in a session of its own, so that
# Ctrl-C reaches only this script, which then ends it with one SIGTERM:
# libtango 9.3.4 crashes when a second, different signal follows the first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KT5241_BUILD_DIR:-build}
port=${KT5241_TANGO_PORT:-45241}
link=${1:-gpib}
case "$link" in
  gpib | serial) ;;
  *)
    echo "usage: $0 [gpib|serial]" >&2
    exit 2
    ;;
esac

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  configure=(cmake -S . -B "$build")
  command -v ninja >/dev/null 2>&1 && configure+=(-G Ninja)
  "${configure[@]}" -DKT5241_BUILD_TESTS=OFF
fi
cmake --build "$build" --parallel "${KT5241_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target kt5241_tango kt5241-sim kt5241sim_gpib
if [[ ! -x "$build/kt5241-tango" ]]; then
  echo "run-tango-sim.sh: $build/kt5241-tango was not built (is libtango-dev installed?)" >&2
  exit 1
fi

work=$(mktemp -d)
simulator= server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server"
  [[ -n $simulator ]] && kill "$simulator" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server writes into its file database, so it gets a copy of its own.
database=$work/kt5241-sim.db
if [[ $link == gpib ]]; then
  export KT5241_GPIB_LIBRARY=$PWD/$build/libkt5241sim_gpib.so KT5241_SIM_GPIB="addresses=5"
  devices=(sim/kt5241/1)
  cat > "$database" <<EOF
kt5241-tango/sim/DEVICE/Kt5241: "sim/kt5241/1"
sim/kt5241/1->Interface: gpib
sim/kt5241/1->GpibAddress: 5
EOF
else
  coproc SIMULATOR { exec "$build/kt5241-sim" --instrument 1,2 --instrument 3,4 --baud 9600; }
  simulator=$SIMULATOR_PID
  read -r line <&"${SIMULATOR[0]}"
  export KT5241_COM1=$line
  devices=(sim/kt5241/1 sim/kt5241/2)
  {
    echo 'kt5241-tango/sim/DEVICE/Kt5241: "sim/kt5241/1", "sim/kt5241/2"'
    for device in 1:1:2 2:3:4; do
      IFS=: read -r n group user <<< "$device"
      for property in Interface:serial ComPort:1 "GroupAddress:$group" "UserAddress:$user" BaudRate:9600 \
        PortTimeout:0.5 BlockCheck:true; do
        echo "sim/kt5241/$n->${property%%:*}: ${property#*:}"
      done
    done
  } > "$database"
fi

echo "kt5241-tango on 127.0.0.1:$port; its devices:"
for device in "${devices[@]}"; do
  echo "  tango://127.0.0.1:$port/$device#dbase=no"
done
echo "for example:"
echo "  /usr/bin/python3 -c \"import tango; d = tango.DeviceProxy('tango://127.0.0.1:$port/${devices[0]}#dbase=no'); d.set_source(tango.DevSource.DEV); d.Voltage = 1.5; print(d.state(), d.Voltage)\""
echo
setsid "$build/kt5241-tango" sim "-file=$database" -ORBendPoint "giop:tcp:127.0.0.1:$port" &
server=$!
wait "$server"
