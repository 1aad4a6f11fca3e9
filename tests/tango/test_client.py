"""kt5241-tango as a front end of the instrument client, over both links
(the simulated GPIB library, kt5241-sim on a pseudo-terminal): a value goes
out in the unit that carries it exactly, as the instrument's own log of
messages shows; an error left from before a setting is reported apart and
never blamed on it; a failed opening is diagnosed in Status as the tool
diagnoses it."""

from __future__ import annotations

import fcntl
import os
import pathlib
import re
from dataclasses import dataclass
from typing import Callable, List

import pytest
import tango

from conftest import Line, gpib_device, serial_device
from tango_servers import errors_of

DEVICE = "test/kt5241/1"
LINKS = ["gpib", "serial"]


@dataclass
class Source:
    device: tango.DeviceProxy
    # The messages the instrument received, oldest first.
    received: Callable[[], List[str]]


def gpib_messages(trace: pathlib.Path) -> List[str]:
    """The messages written to GPIB address 5, from the simulated library's trace."""
    written = re.compile(r'ibwrt\(ud=\d+ pad=5 "(.*)<LF>"\)')
    return [m.group(1) for m in map(written.search, trace.read_text().splitlines()) if m]


@pytest.fixture(params=LINKS)
def source(request, start_server, serial_line: Line, tmp_path: pathlib.Path) -> Source:
    if request.param == "gpib":
        trace = tmp_path / "gpib.trace"
        server = start_server({DEVICE: gpib_device(5)}, sim_gpib=f"trace={trace}")
        return Source(server.device(DEVICE), lambda: gpib_messages(trace))
    server = start_server({DEVICE: serial_device(1, 2)}, com1=serial_line.path)
    return Source(server.device(DEVICE), lambda: serial_line.control("log 1,2").splitlines())


@pytest.mark.parametrize("attribute, value, message", [
    ("Voltage", 1e-7, "SOUR:VOLT 0.000100MV"),
    ("Voltage", 1.5e-6, "SOUR:VOLT 0.001500MV"),
    ("Voltage", -2.5, "SOUR:VOLT -2.500000V"),
    ("Voltage", 1.2345678, "SOUR:VOLT 1234.567800MV"),
    ("Current", 1.5e-9, "SOUR:CURR 0.001500UA"),
    ("Current", 2.5e-6, "SOUR:CURR 0.002500MA"),
    ("Current", 0.004, "SOUR:CURR 4.000000MA"),
])
def test_a_value_goes_out_exactly_in_the_unit_that_carries_it(source: Source, attribute, value, message) -> None:
    source.device.write_attribute(attribute, value)
    sent = [m for m in source.received() if m.startswith(message.split(" ")[0] + " ")]
    assert sent[-1:] == [message], sent
    assert source.device.read_attribute(attribute).w_value == value


@pytest.mark.parametrize("attribute, value, message", [
    ("Voltage", 0.1 + 0.2, "SOUR:VOLT 0.300000V"),
    ("Voltage", 1 / 3, "SOUR:VOLT 333333.333333UV"),
    ("Current", 0.07 - 1e-17, "SOUR:CURR 70.000000MA"),
])
def test_binary_noise_goes_out_on_the_finest_step(source: Source, attribute, value, message) -> None:
    source.device.write_attribute(attribute, value)
    sent = [m for m in source.received() if m.startswith(message.split(" ")[0] + " ")]
    assert sent[-1:] == [message], sent


def test_a_value_no_unit_carries_is_refused_unsent(source: Source) -> None:
    before = source.received()
    with pytest.raises(tango.DevFailed) as raised:
        source.device.Voltage = 1.0000123e-9  # finer than the finest step, 1 pV
    first = errors_of(raised.value)[0]
    assert first.reason == "KT5241_NOT_SENT" and "nothing was sent" in first.desc
    assert not [m for m in source.received()[len(before):] if m.startswith("SOUR:VOLT ")]
    assert source.device.state() == tango.DevState.ON


def test_an_earlier_error_is_reported_apart_and_never_blamed_on_the_next_setting(source: Source) -> None:
    device = source.device
    device.VoltageRange = 4  # 10V
    # A raw query joined to a message the instrument refuses: the answer
    # comes and nobody checks; the error stays behind in the instrument.
    earlier = '-113,"Undefined header"'
    assert device.Query("SOUR:BOGUS 1;*IDN?").startswith("KT,5241")
    with pytest.raises(tango.DevFailed) as raised:
        device.Voltage = 20.0  # refused on the 10 V range: its own error only
    errors = [(e.reason, e.desc) for e in errors_of(raised.value) if not e.reason.startswith("API_")]
    assert errors[0][0] == "KT5241_312"
    assert errors[1:] == [("KT5241_INSTRUMENT_ERROR", '-222,"Data out of range"'),
                          ("KT5241_EARLIER_ERROR", earlier)]

    # Before a setting that the instrument carries out.
    assert device.Query("SOUR:BOGUS 1;*IDN?").startswith("KT,5241")
    device.Voltage = 1.0
    assert device.Voltage == 1.0
    assert "write Voltage was carried out" in device.LastError and earlier in device.LastError
    assert device.state() == tango.DevState.ON

    # Before a setting that reaches a limit: the limit's text is its own.
    device.CurrentLimit = 0.001  # 5 V into the simulator's 1 kOhm load needs 5 mA
    assert device.Query("SOUR:BOGUS 1;*IDN?").startswith("KT,5241")
    device.Voltage = 5.0
    assert device.read_attribute("Voltage").w_value == 5.0
    assert device.state() == tango.DevState.ALARM
    last_error = device.LastError
    assert "311" in last_error and f"not this request's: {earlier}" in last_error
    assert f"the instrument's errors: {earlier}" not in last_error
    assert list(device.ReadErrors()) == []


def hold(path: str) -> int:
    """Opens the line and takes the lock the driver takes on it."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return fd


def test_a_failed_opening_is_diagnosed_in_status(start_server, serial_line: Line, tmp_path) -> None:
    missing = str(tmp_path / "no-such-line")
    absent_library = str(tmp_path / "libgpib-absent.so")
    cases = [
        ({"Interface": "gpib", "GpibAddress": 9}, {},
         ["no instrument answered at GPIB address 9: nothing there took the message *IDN? (no listener)",
          "kt5241 --gpib 0 scan"]),
        ({"Interface": "gpib", "GpibAddress": 5}, {"KT5241_GPIB_LIBRARY": absent_library},
         [f"KT5241_GPIB_LIBRARY names {absent_library}, which cannot be loaded"]),
        (serial_device(7, 7), {},
         ["no instrument answered at COM1, group 7, user 7 within the port time-out of 0.2 s"]),
        (serial_device(1, 2), {"KT5241_COM1": missing},
         [f"COM1 is the device {missing}, named by the environment variable KT5241_COM1",
          "opening it fails: "]),
    ]
    for properties, env, lines in cases:
        device = start_server({DEVICE: properties}, com1=serial_line.path, env=env).device(DEVICE)
        status = device.status()
        assert device.state() == tango.DevState.FAULT, status
        for line in lines:
            assert line in status, (line, status)

    fd = hold(serial_line.path)
    try:
        device = start_server({DEVICE: serial_device(1, 2)}, com1=serial_line.path).device(DEVICE)
        status = device.status()
        assert "another program holds it" in status, status
        assert f"it is held by process {os.getpid()}" in status, status
        with pytest.raises(tango.DevFailed) as raised:
            device.Reset()
        assert "KT5241_DIAGNOSIS" in [e.reason for e in errors_of(raised.value)]
    finally:
        os.close(fd)
    device.Reset()
    assert device.state() == tango.DevState.ON
