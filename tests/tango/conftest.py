"""Fixtures: kt5241-tango against the simulated instrument.

CTest sets the environment (tests/tango/CMakeLists.txt):
  KT5241_TANGO_SERVER   the kt5241-tango program
  KT5241_GPIB_LIBRARY   the simulated GPIB library the driver loads
  KT5241_SIM_PROGRAM    kt5241-sim
  KT5241_PRINT_STATUS_CODES  a program printing the header's status code lists
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
from typing import Callable, Dict, Iterator, List, Mapping, Optional

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))  # simulators.py: kt5241-sim as a child process

from simulators import SerialSimulator, parse_state  # noqa: E402
from tango_servers import Properties, Server, environment_with, write_file_database  # noqa: E402

GPIB_ADDRESSES = "5,7"
SERIAL_TIMEOUT_S = 0.2  # a silent line costs one time-out a call


def environment(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; run these tests through CTest (ctest -R '^tango')")
    return value


@pytest.fixture(scope="session")
def status_text() -> Dict[int, str]:
    """The header's text of each status code, as the compiler sees the header."""
    output = subprocess.run([environment("KT5241_PRINT_STATUS_CODES")], check=True, capture_output=True,
                            text=True).stdout
    texts: Dict[int, str] = {}
    for line in output.splitlines():
        _, value, _, text = line.split("\t")
        texts[int(value)] = text
    return texts


def gpib_device(address: int, **extra: object) -> Dict[str, object]:
    return {"Interface": "gpib", "GpibAddress": address, **extra}


def serial_device(group: int, user: int, **extra: object) -> Dict[str, object]:
    properties: Dict[str, object] = {"Interface": "serial", "ComPort": 1, "GroupAddress": group,
                                     "UserAddress": user, "BaudRate": 9600, "BlockCheck": True,
                                     "PortTimeout": SERIAL_TIMEOUT_S}
    properties.update(extra)
    return properties


def sanitizer_options() -> str:
    """LSAN_OPTIONS for a server built with the sanitizers: libtango's own leaks left out."""
    options = os.environ.get("LSAN_OPTIONS", "")
    return ":".join(filter(None, [options, f"suppressions={HERE / 'libtango.supp'}"]))


@pytest.fixture
def start_server(tmp_path: pathlib.Path) -> Iterator[Callable[..., Server]]:
    """start_server(devices, com1="", sim_gpib="", env=None): a server with these devices on a
    fresh file database.

    GPIB goes to the simulated library (instruments at 5 and 7, further
    settings of it in `sim_gpib`, e.g. "trace=PATH"); `com1` is the device
    the driver's COM1 names; `env` sets or replaces further variables.
    """
    program = environment("KT5241_TANGO_SERVER")
    servers: List[Server] = []

    def start(devices: Mapping[str, Properties], com1: str = "", sim_gpib: str = "",
              env: Optional[Mapping[str, str]] = None) -> Server:
        database = write_file_database(tmp_path / f"server{len(servers)}.db", f"test{len(servers)}", devices)
        extra = {"KT5241_GPIB_LIBRARY": environment("KT5241_GPIB_LIBRARY"),
                 "KT5241_SIM_GPIB": ";".join(filter(None, [f"addresses={GPIB_ADDRESSES}", sim_gpib]))}
        if com1:
            extra["KT5241_COM1"] = com1
        extra["LSAN_OPTIONS"] = sanitizer_options()
        extra.update(env or {})
        server = Server(program, f"test{len(servers)}", environment_with(extra, drop=["TANGO_HOST"]),
                        database)
        servers.append(server)
        return server.start()

    yield start
    failures = []
    for server in servers:
        status = server.stop()
        if status not in (0, None):
            failures.append(server.describe(f"kt5241-tango ended with {status}"))
    assert not failures, "\n".join(failures)


class Line(SerialSimulator):
    """kt5241-sim: the instruments of one serial line."""

    def state(self, group: int, user: int) -> Dict[str, str]:
        return parse_state(self.control(f"state {group},{user}"))


@pytest.fixture
def serial_line() -> Iterator[Line]:
    """A line with instruments at 1,2 and 3,4, both with block check."""
    line = Line(environment("KT5241_SIM_PROGRAM"), ["--instrument", "1,2", "--instrument", "3,4"])
    yield line
    assert line.stop() == 0
