"""Ctrl-C (SIGINT) during a long exchange: the call finishes first, and
Interrupted (a KeyboardInterrupt) says how it ended; the handle keeps it.
A program with a SIGINT handler of its own keeps it.  Each case is a
Python program of its own that gets a real SIGINT while it waits on the
simulated instrument."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from typing import List

import pytest

from conftest import SERIAL_INSTRUMENTS, SERIAL_PORT, SOURCE_DIR, Link

PROGRAM = """
import signal, sys
sys.path.insert(0, {tests!r})
import kt5241
from simulators import GpibBus
if {own_handler!r}:
    signal.signal(signal.SIGINT, lambda number, frame: print("own handler", flush=True))
if {link!r} == "gpib":
    source = kt5241.open_gpib(5, reset=True)
    bus = GpibBus({gpib_library!r})
    bus.control("read-timeout wait")
else:
    source = kt5241.open_serial({port}, timeout=1.0, block_check=True, group={group},
                                user={user}, reset=True)
source.configure_voltage(kt5241.VoltageRange.R1V, current_limit=0.05)
print("ready", flush=True)
sys.stdin.readline()  # the fault is in place
if {link!r} == "gpib":
    bus.control({fault!r})
print("calling", flush=True)
try:
    print("returned", {call}, flush=True)
except kt5241.Interrupted as interrupted:
    print("interrupted:", interrupted.outcome, flush=True)
    print("kept:", source.interrupted is interrupted, flush=True)
except kt5241.Kt5241Error as error:
    print("error:", type(error).__name__, flush=True)
print("voltage:", source.voltage, flush=True)
source.close()
"""


def run_interrupted(link: Link, fault: str, call: str, own_handler: bool = False) -> List[str]:
    """The program's lines after SIGINT came 0.3 s into `call`."""
    group, user, _ = SERIAL_INSTRUMENTS["serial-bcc"]
    program = PROGRAM.format(
        tests=str(SOURCE_DIR / "tests" / "python"), link=link.name, port=SERIAL_PORT,
        group=group, user=user, fault=fault, call=call, own_handler=own_handler,
        gpib_library=os.environ["KT5241_GPIB_LIBRARY"])
    child = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdin is not None and child.stdout is not None
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read() if child.stderr else ""
        if link.name != "gpib":
            link.control(fault.format(target=link.target))
        child.stdin.write("go\n")
        child.stdin.flush()
        assert child.stdout.readline() == "calling\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return out.splitlines()


@pytest.fixture
def serial(one_serial_link: Link) -> Link:
    return one_serial_link


def test_a_setting_interrupted_over_the_serial_line_says_it_was_applied(serial: Link) -> None:
    lines = run_interrupted(serial, "fault late ms=700 at={target}", "source.set_voltage(0.5)")
    assert lines == ["interrupted: applied", "kept: True", "voltage: 0.5"]


def test_a_refused_setting_interrupted_says_it_was_refused(serial: Link) -> None:
    lines = run_interrupted(serial, "fault late ms=700 at={target}", "source.set_voltage(5.0)")
    assert lines[0].startswith("interrupted: refused: InstrumentError: kt5241_set_volt_value: "
                               "execution error")
    assert lines[1:] == ["kept: True", "voltage: 0.0"]


def test_a_setting_without_reply_interrupted_says_its_outcome_is_unknown(serial: Link) -> None:
    lines = run_interrupted(serial, "fault silent at={target}", "source.set_voltage(0.5)")
    assert lines[0].startswith("interrupted: unknown (it may have been applied): "
                               "ReplyTimeoutError: kt5241_set_volt_value: ")
    assert lines[1:] == ["kept: True", "voltage: 0.0"]


def test_a_query_interrupted_over_gpib_completes(gpib_link: Link) -> None:
    lines = run_interrupted(gpib_link, "late 5 700", "source.query('SOUR:VOLT?')")
    assert lines == ["interrupted: completed", "kept: True", "voltage: 0.0"]


def test_a_program_with_its_own_sigint_handler_keeps_it(serial: Link) -> None:
    lines = run_interrupted(serial, "fault late ms=700 at={target}", "source.set_voltage(0.5)",
                            own_handler=True)
    assert lines == ["own handler", "returned None", "voltage: 0.5"]
