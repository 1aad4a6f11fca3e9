"""Fixtures: the simulated instrument over GPIB and over the serial line.

CTest sets the environment (tests/python/CMakeLists.txt):
  KT5241_LIBRARY            the driver library the package loads
  KT5241_GPIB_LIBRARY       the simulated GPIB library the driver loads
  KT5241_SIM_PROGRAM        kt5241-sim
  KT5241_PRINT_STATUS_CODES a program printing the header's status code lists
  KT5241_PROJECT_VERSION    the project's version
and PYTHONPATH to python/.
"""

from __future__ import annotations

import os
import pathlib
import subprocess
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, Tuple

import pytest

import kt5241
from simulators import GpibBus, SerialSimulator, parse_state

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

GPIB_ADDRESS = 5
OTHER_GPIB_ADDRESS = 7
SERIAL_PORT = 1
# (group, user, block check) of the instruments on the simulated line: per
# link one, and another with the same block check (the driver has one block
# check setting for the whole line).
SERIAL_INSTRUMENTS = {"serial-bcc": (1, 2, True), "serial-plain": (3, 4, False)}
OTHER_SERIAL_INSTRUMENTS = {"serial-bcc": (9, 10, True), "serial-plain": (11, 12, False)}
LINKS = ["gpib", *SERIAL_INSTRUMENTS]


def environment(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; run these tests through CTest (ctest -R '^python')")
    return value


@dataclass
class Link:
    """One simulated instrument and the way the package opens it."""

    name: str
    open: Callable[..., kt5241.Instrument]  # open(reset=True, other=False, **options)
    control: Callable[[str], str]  # a control request of the simulator
    target: str  # the instrument in control requests

    def state(self) -> Dict[str, str]:
        return parse_state(self.control(f"state {self.target}"))

    def log(self) -> List[str]:
        return self.control(f"log {self.target}").splitlines()


def known_clean(link: Link, source: kt5241.Instrument) -> None:
    """Reads the instrument's status and error queue, after which the handle
    knows the status clean and its next verified setting reads nothing
    first, and clears the simulator's log: what a test then sees sent is the
    call's own."""
    source.status
    assert source.errors() == []
    link.control(f"clear-log {link.target}")


@pytest.fixture(scope="session")
def gpib_bus() -> GpibBus:
    return GpibBus(environment("KT5241_GPIB_LIBRARY"))


@pytest.fixture(scope="session")
def serial_simulator() -> Iterator[SerialSimulator]:
    options = []
    for group, user, block_check in [*SERIAL_INSTRUMENTS.values(),
                                     *OTHER_SERIAL_INSTRUMENTS.values()]:
        options += ["--instrument", f"{group},{user},bcc={'on' if block_check else 'off'}"]
    program = os.environ.get("KT5241_SIM_PROGRAM")
    if not program:
        pytest.skip("no kt5241-sim on this platform")
    simulator = SerialSimulator(program, options)
    previous = os.environ.get("KT5241_COM1")
    os.environ["KT5241_COM1"] = simulator.path
    yield simulator
    if previous is None:
        del os.environ["KT5241_COM1"]
    else:
        os.environ["KT5241_COM1"] = previous
    assert simulator.stop() == 0


@pytest.fixture
def gpib_link(gpib_bus: GpibBus) -> Link:
    gpib_bus.control("reset")  # fresh instruments at every test
    gpib_bus.control(f"add {OTHER_GPIB_ADDRESS}")

    def open_(reset: bool = True, other: bool = False, **options: Any) -> kt5241.Instrument:
        return kt5241.open_gpib(OTHER_GPIB_ADDRESS if other else GPIB_ADDRESS, reset=reset,
                                **options)

    return Link("gpib", open_, gpib_bus.control, str(GPIB_ADDRESS))


def _serial_link(simulator: SerialSimulator, name: str) -> Link:
    simulator.control("clear-faults")
    for group, user, block_check in (SERIAL_INSTRUMENTS[name], OTHER_SERIAL_INSTRUMENTS[name]):
        simulator.control(f"remove {group},{user}")  # fresh instruments at every test
        simulator.control(f"add {group},{user} bcc={'on' if block_check else 'off'}")

    def open_(reset: bool = True, other: bool = False, **options: Any) -> kt5241.Instrument:
        group, user, block_check = (OTHER_SERIAL_INSTRUMENTS if other else SERIAL_INSTRUMENTS)[name]
        options.setdefault("timeout", 1.0)
        return kt5241.open_serial(SERIAL_PORT, baud_rate=9600, block_check=block_check,
                                  group=group, user=user, reset=reset, **options)

    group, user, _ = SERIAL_INSTRUMENTS[name]
    return Link(name, open_, simulator.control, f"{group},{user}")


@pytest.fixture(params=list(SERIAL_INSTRUMENTS))
def serial_link(request: pytest.FixtureRequest, serial_simulator: SerialSimulator) -> Link:
    return _serial_link(serial_simulator, request.param)


@pytest.fixture
def one_serial_link(serial_simulator: SerialSimulator) -> Link:
    """The serial instrument with block check, where the block check does
    not matter."""
    return _serial_link(serial_simulator, "serial-bcc")


@pytest.fixture(params=LINKS)
def link(request: pytest.FixtureRequest) -> Link:
    if request.param == "gpib":
        gpib_link: Link = request.getfixturevalue("gpib_link")
        return gpib_link
    return _serial_link(request.getfixturevalue("serial_simulator"), request.param)


@pytest.fixture(params=["gpib", "serial-bcc"])
def either_link(request: pytest.FixtureRequest) -> Link:
    """GPIB and one serial instrument: for what the block check cannot change."""
    link: Link = request.getfixturevalue(
        "gpib_link" if request.param == "gpib" else "one_serial_link")
    return link


@pytest.fixture
def source(link: Link) -> Iterator[kt5241.Instrument]:
    """The instrument of `link`, opened with a reset."""
    with link.open() as instrument:
        yield instrument


@pytest.fixture
def gpib_source(gpib_link: Link) -> Iterator[kt5241.Instrument]:
    with gpib_link.open() as instrument:
        yield instrument


@pytest.fixture(scope="session")
def header_codes() -> Dict[str, Dict[int, Tuple[str, str]]]:
    """The header's lists, compiled: {"status"|"port": {value: (name, text)}}."""
    output = subprocess.run([environment("KT5241_PRINT_STATUS_CODES")], check=True,
                            capture_output=True, text=True).stdout
    lists: Dict[str, Dict[int, Tuple[str, str]]] = {"status": {}, "port": {}}
    for line in output.splitlines():
        kind, value, name, text = line.split("\t")
        lists[kind][int(value)] = (name, text)
    return lists
