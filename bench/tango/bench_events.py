#!/usr/bin/python3
"""Write-to-event latency of kt5241-tango, over GPIB (the simulated GPIB
library) and over the serial line (kt5241-sim on a pseudo-terminal at 9600
baud), as a Tango client sees it.

A client subscribes to the change events of Voltage with its polling
stopped, so that every event it gets comes from the write itself, then
writes alternating values.  For each write it takes the time from the call
of write_attribute to the event's arrival in the subscriber's callback
(`event`), and the time the write call took (`write`).  It prints the
median, 90th percentile and largest of each, per link.  Times are printed,
never judged.

    bench/tango/bench_events.py [--writes N] [--build DIR]

Needs the build (kt5241-tango, kt5241-sim, the simulated GPIB library) and
Debian's python3-tango; runs under /usr/bin/python3.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time
from typing import Dict, List

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))  # simulators.py
sys.path.insert(0, str(ROOT / "tests" / "tango"))  # tango_servers.py

import tango  # noqa: E402

from simulators import SerialSimulator  # noqa: E402
from tango_servers import Server, environment_with, write_file_database  # noqa: E402

DEVICE = "bench/kt5241/1"


def measure(proxy: tango.DeviceProxy, writes: int) -> Dict[str, List[float]]:
    proxy.stop_poll_attribute("Voltage")
    arrivals: Dict[float, float] = {}
    seen = threading.Condition()

    def on_change(event: tango.EventData) -> None:
        if event.err or event.attr_value.value is None:
            return
        with seen:
            arrivals.setdefault(round(event.attr_value.value, 6), time.perf_counter())
            seen.notify_all()

    subscription = proxy.subscribe_event("Voltage", tango.EventType.CHANGE_EVENT, on_change)
    result: Dict[str, List[float]] = {"event": [], "write": []}
    try:
        for i in range(writes + 1):
            value = round(1.0 + (i % 2) + i * 1e-3, 6)  # every write a new value
            start = time.perf_counter()
            proxy.write_attribute("Voltage", value)
            returned = time.perf_counter()
            with seen:
                if not seen.wait_for(lambda: value in arrivals, timeout=10):
                    raise RuntimeError(f"no change event for the write of {value}")
            if i == 0:
                continue  # the first write sets up the connection
            result["event"].append(arrivals[value] - start)
            result["write"].append(returned - start)
    finally:
        proxy.unsubscribe_event(subscription)
    return result


def start_server(build: pathlib.Path, work: pathlib.Path, link: str, com1: str = "") -> Server:
    properties = {"Interface": "gpib", "GpibAddress": 5} if link == "gpib" else {
        "Interface": "serial", "ComPort": 1, "GroupAddress": 1, "UserAddress": 2, "BaudRate": 9600,
        "PortTimeout": 0.3}
    database = write_file_database(work / f"{link}.db", f"bench{link}", {DEVICE: properties})
    extra = {"KT5241_GPIB_LIBRARY": str(build / "libkt5241sim_gpib.so"), "KT5241_SIM_GPIB": "addresses=5"}
    if com1:
        extra["KT5241_COM1"] = com1
    server = Server(str(build / "kt5241-tango"), f"bench{link}", environment_with(extra, drop=["TANGO_HOST"]),
                    database)
    return server.start()


def report(link: str, times: Dict[str, List[float]]) -> None:
    for what, values in times.items():
        ordered = sorted(values)
        p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
        print(f"{link:7} {what:6} n={len(values):4}  median {statistics.median(values) * 1e3:7.1f} ms  "
              f"p90 {p90 * 1e3:7.1f} ms  max {ordered[-1] * 1e3:7.1f} ms")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writes", type=int, default=50)
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    options = parser.parse_args()
    build = options.build.resolve()
    print(f"{'link':7} {'from':6} the call of write_attribute to the event's arrival (event), "
          "to the call's return (write)")
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        for link in ("gpib", "serial"):
            simulator = SerialSimulator(str(build / "kt5241-sim"), ["--instrument", "1,2", "--baud", "9600"]) \
                if link == "serial" else None
            server = start_server(build, work, link, simulator.path if simulator else "")
            try:
                proxy = server.device(DEVICE, 10000)
                report(link, measure(proxy, options.writes))
            finally:
                server.stop()
                if simulator:
                    simulator.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
