"""Arguments are checked before ctypes sees them: ctypes would wrap an
integer outside the C int range (2**32 + 5 arrives as 5), cut a message at a
zero character and pass NaN on.  A refused argument sends nothing and, for
an opening, leaves the driver's interface alone."""

from __future__ import annotations

import math
from typing import Callable, Type

import pytest

import kt5241
from kt5241 import CurrentRange, Sense, VoltageRange

from conftest import Link

BEYOND = 2 ** 32  # what ctypes would drop

Call = Callable[[kt5241.Instrument], object]

INSTRUMENT_ARGUMENTS = [
    ("unit-wraps", lambda s: s.set_voltage(1.5, BEYOND + 2), ValueError),
    ("current-unit-wraps", lambda s: s.set_current(1.5, BEYOND + 1), ValueError),
    ("range-wraps", lambda s: s.configure_voltage(BEYOND + 4, current_limit_mA=50.0), ValueError),
    ("sense-wraps", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=50.0, sense=BEYOND),
     ValueError),
    ("current-range-wraps", lambda s: s.configure_current(-BEYOND + 3, 1.0), ValueError),
    ("voltage-nan", lambda s: s.set_voltage(math.nan), ValueError),
    ("voltage-inf", lambda s: setattr(s, "voltage", math.inf), ValueError),
    ("current-minus-inf", lambda s: s.set_current(-math.inf, "uA"), ValueError),
    ("limit-nan", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=math.nan), ValueError),
    ("voltage-limit-inf", lambda s: s.configure_current(CurrentRange.R1MA, math.inf),
     ValueError),
    ("voltage-text", lambda s: s.set_voltage("1.5"), TypeError),  # type: ignore[arg-type]
    ("range-real", lambda s: s.configure_voltage(4.0, current_limit_mA=50.0), TypeError),  # type: ignore
    ("sense-real", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=50.0, sense=0.5),  # type: ignore
     TypeError),
    ("unit-word", lambda s: s.set_voltage(1.5, "kV"), ValueError),
    ("unit-of-current", lambda s: s.set_voltage(1.5, "mA"), ValueError),
    ("message-zero", lambda s: s.send("SOUR:VOLT 1\0; *RST"), ValueError),
    ("query-zero", lambda s: s.query("*IDN?\0"), ValueError),
    ("message-not-latin-1", lambda s: s.send("SOUR:VOLT 1\u2009V"), ValueError),
]


@pytest.mark.parametrize("call, error", [pytest.param(*row[1:], id=row[0])
                                         for row in INSTRUMENT_ARGUMENTS])
def test_an_argument_the_c_call_cannot_carry_is_refused_before_anything_is_sent(
        link: Link, source: kt5241.Instrument, call: Call, error: Type[Exception]) -> None:
    link.control(f"clear-log {link.target}")
    with pytest.raises(error) as raised:
        call(source)
    assert not isinstance(raised.value, kt5241.Kt5241Error)
    assert link.log() == []
    assert float(link.state()["volt"]) == 0.0


OPENING_ARGUMENTS = [
    ("gpib-address-wraps", lambda: kt5241.open_gpib(BEYOND + 5), ValueError),
    ("gpib-address-real", lambda: kt5241.open_gpib(5.7), TypeError),  # type: ignore[arg-type]
    ("com-port-wraps", lambda: kt5241.open_serial(BEYOND + 1), ValueError),
    ("baud-rate-wraps", lambda: kt5241.open_serial(1, baud_rate=BEYOND + 9600), ValueError),
    ("group-wraps", lambda: kt5241.open_serial(1, group=BEYOND + 1), ValueError),
    ("user-wraps", lambda: kt5241.open_serial(1, user=-BEYOND + 2), ValueError),
    ("timeout-nan", lambda: kt5241.open_serial(1, timeout=math.nan), ValueError),
    ("timeout-inf", lambda: kt5241.open_serial(1, timeout=math.inf), ValueError),
]


@pytest.mark.parametrize("call, error", [pytest.param(*row[1:], id=row[0])
                                         for row in OPENING_ARGUMENTS])
def test_a_refused_opening_argument_leaves_the_driver_on_its_interface(
        gpib_link: Link, one_serial_link: Link, call: Callable[[], object],
        error: Type[Exception]) -> None:
    # The driver switches its interface at the start of every opening, even
    # one whose arguments it refuses: a handle of the current interface
    # stays reachable only if the driver never saw the call.
    for link in (gpib_link, one_serial_link):
        with link.open() as source:
            with pytest.raises(error):
                call()
            source.set_voltage(2.0)
            assert float(link.state()["volt"]) == 2.0


@pytest.mark.parametrize("value, error", [
    (2 ** 31 - 1, kt5241.Kt5241Error),  # a C int: the driver's range test refuses it
    (2 ** 31, ValueError),
    (-2 ** 31, kt5241.Kt5241Error),
    (-2 ** 31 - 1, ValueError),
])
def test_the_c_int_range_is_the_limit(gpib_source: kt5241.Instrument, value: int,
                                      error: Type[Exception]) -> None:
    with pytest.raises(error) as raised:
        kt5241.open_gpib(value)
    if isinstance(raised.value, kt5241.Kt5241Error):
        assert (raised.value.status, raised.value.text) == (-1, "argument address is out of range")


def test_enumerations_and_their_numbers_pass(source: kt5241.Instrument) -> None:
    source.configure_voltage(4, current_limit_mA=20, sense=Sense.EXTERNAL)
    assert source.voltage_config == kt5241.VoltageConfig(VoltageRange.R10V, 20.0, Sense.EXTERNAL)
