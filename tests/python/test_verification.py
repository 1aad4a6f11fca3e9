"""Settings the instrument is asked to confirm: after a setting the handle
reads the event status and, when it reports an error, the error queue, and
raises InstrumentError with the instrument's words; verify=False, per call
or per handle, skips it."""

from __future__ import annotations

from typing import Callable, List, Optional, Tuple

import pytest

import kt5241
from kt5241 import CurrentRange, VoltageRange

from conftest import Link

@pytest.fixture
def link(either_link: Link) -> Link:
    """Over GPIB and the serial line; the block check changes nothing here."""
    return either_link


# Settings the instrument refuses although the driver passes them on: the
# status, the event status, the questionable condition where it was read,
# and the error queue.
REFUSALS = [
    ("send-bad-suffix", lambda s: s.send("SOUR:VOLT 1MA"),
     312, "kt5241_send_scpi", 32, None, [(-131, "Invalid suffix")]),
    ("send-two-errors", lambda s: s.send("NO:SUCH;:SOUR:VOLT 500"),
     312, "kt5241_send_scpi", 56, None,
     [(-113, "Undefined header"), (-222, "Data out of range")]),
    ("configure-into-the-current-limit",
     lambda s: (s.set_voltage(1.5), s.configure_voltage(VoltageRange.R10V, current_limit_mA=0.5)),
     311, "kt5241_set_volt_config", 8, 2,
     2 * [(-300, "Device-specific error;current limit reached")]),  # the limit, the range
    ("configure-current-into-the-voltage-limit",
     lambda s: (s.set_current(5.0, "mA"), s.configure_current(CurrentRange.R10MA, 1.0)),
     310, "kt5241_set_curr_config", 8, 1,
     2 * [(-300, "Device-specific error;voltage limit reached")]),
]


@pytest.mark.parametrize("call, status, function, event_status, condition, errors",
                         [pytest.param(*row[1:], id=row[0]) for row in REFUSALS])
def test_a_refused_setting_raises_with_the_instruments_errors(
        source: kt5241.Instrument, call: Callable[[kt5241.Instrument], object], status: int,
        function: str, event_status: int, condition: Optional[int],
        errors: List[Tuple[int, str]]) -> None:
    with pytest.raises(kt5241.InstrumentError) as raised:
        call(source)
    error = raised.value
    assert (error.status, error.function, error.event_status, error.condition, error.errors) == \
        (status, function, event_status, condition, errors)
    for code, message in errors:
        assert f'{code},"{message}"' in str(error)
    assert source.errors() == []


# What a setting sends, with the handle's and the call's choice of
# verification.  Over GPIB the driver itself checks a value ("*ESR?").
SETTINGS = [
    ("send", lambda s, v: s.send("SOUR:VOLT 1.5", verify=v), ["SOUR:VOLT 1.5"]),
    ("lock_keys", lambda s, v: s.lock_keys(True, verify=v), ["SYST:KLOC ON"]),
    ("configure_current", lambda s, v: s.configure_current(CurrentRange.R10MA, 12.0, verify=v),
     ["SOUR:VOLT:PROT1 12.000000V", "SOUR:CURR:RANG 10MA"]),
]


@pytest.mark.parametrize("handle_verifies, call_verifies, checked", [
    (True, None, True), (True, False, False), (False, None, False), (False, True, True)])
@pytest.mark.parametrize("call, messages",
                         [pytest.param(*row[1:], id=row[0]) for row in SETTINGS])
def test_verification_follows_the_call_else_the_handle(
        link: Link, source: kt5241.Instrument, handle_verifies: bool,
        call_verifies: Optional[bool], checked: bool,
        call: Callable[[kt5241.Instrument, Optional[bool]], object],
        messages: List[str]) -> None:
    source.verify = handle_verifies
    link.control(f"clear-log {link.target}")
    call(source, call_verifies)
    assert link.log() == messages + (["*ESR?"] if checked else [])


@pytest.mark.parametrize("verify", [True, False])
def test_a_value_is_checked_once(link: Link, source: kt5241.Instrument, verify: bool) -> None:
    link.control(f"clear-log {link.target}")
    source.set_voltage(1.5, verify=verify)
    checked = verify or link.name == "gpib"
    assert link.log() == ["SOUR:VOLT 1.500000V"] + (["*ESR?"] if checked else [])


def test_verification_can_be_off_for_a_handle_from_its_opening(link: Link) -> None:
    with link.open(verify=False) as handle:
        assert handle.verify is False
        handle.send("SOUR:VOLT 1MA")
        assert handle.errors() == [(-131, "Invalid suffix")]


def test_a_refusal_found_by_the_drivers_check_carries_the_instruments_words(
        gpib_link: Link, gpib_source: kt5241.Instrument) -> None:
    gpib_source.configure_voltage(VoltageRange.R1V, current_limit_mA=50.0)
    with pytest.raises(kt5241.InstrumentError) as raised:
        gpib_source.set_voltage(5.0, verify=False)  # the driver checks; the queue stays
    assert (raised.value.status, raised.value.errors) == (312, [])
    assert gpib_source.errors() == [(-222, "Data out of range")]
