"""Settings the instrument is asked to confirm: after a setting the handle
reads the event status and, when it reports an error, the error queue, and
raises InstrumentError with the instrument's words; verify=False, per call
or per handle, skips it.  Before a verified setting the handle reads the
status first whenever anything since its last reading could have left an
event, and reports what it finds apart: an earlier error is never the
setting's, in this thread or from another."""

from __future__ import annotations

import threading
import warnings
from typing import Callable, Dict, List, Optional, Tuple

import pytest

import kt5241
from kt5241 import CurrentRange, EarlierErrors, VoltageRange

from conftest import Link, known_clean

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
    known_clean(link, source)
    call(source, call_verifies)
    assert link.log() == messages + (["*ESR?"] if checked else [])


@pytest.mark.parametrize("verify", [True, False])
def test_a_value_is_checked_once(link: Link, source: kt5241.Instrument, verify: bool) -> None:
    known_clean(link, source)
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


# What leaves an error in the instrument's status without a verdict of its
# own, with what the next verified setting finds of it, and the verified
# settings after it, each with the state that shows it was applied.
UNDEFINED_HEADER = EarlierErrors(32, ((-113, "Undefined header"),))
LEAVERS = [
    ("unverified-send", lambda s: s.send("FOO", verify=False), UNDEFINED_HEADER),
    ("query", lambda s: s.query("*IDN?;FOO"), UNDEFINED_HEADER),
    ("another-handle", lambda s: kt5241.Instrument(s.id, s.interface, verify=False).send("FOO"),
     UNDEFINED_HEADER),
    # The queue read, the event status not: its bits are still there.
    ("queue-drained", lambda s: (s.send("SOUR:VOLT 500", verify=False), s.errors()),
     EarlierErrors(24)),
]
AFTER = [
    ("voltage", lambda s: setattr(s, "voltage", 2.0), "volt", 2.0),
    ("send", lambda s: s.send("SOUR:VOLT 3"), "volt", 3.0),
    ("lock_keys", lambda s: s.lock_keys(True), "klock", 1),
    ("configure_current", lambda s: s.configure_current(CurrentRange.R10MA, 12.0),
     "volt-prot1", 12.0),
]


@pytest.mark.parametrize("setting, key, value", [pytest.param(*row[1:], id=row[0]) for row in AFTER])
@pytest.mark.parametrize("leave, found", [pytest.param(*row[1:], id=row[0]) for row in LEAVERS])
def test_an_earlier_error_is_reported_apart_and_never_blamed_on_the_setting(
        link: Link, source: kt5241.Instrument, leave: Callable[[kt5241.Instrument], object],
        found: EarlierErrors, setting: Callable[[kt5241.Instrument], object], key: str,
        value: float) -> None:
    known_clean(link, source)
    leave(source)
    with pytest.warns(kt5241.EarlierErrorsWarning) as warned:
        setting(source)  # applied: no exception
    assert float(link.state()[key]) == value
    assert [warning.message.earlier for warning in warned] == [found]  # type: ignore
    assert warned[0].filename == __file__  # the caller's line
    assert source.earlier_errors == found and bool(source.earlier_errors)
    assert f"before it, {found}" in str(warned[0].message)
    assert source.errors() == []
    # Known clean again: the next setting reads nothing first.
    link.control(f"clear-log {link.target}")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        source.lock_keys(False)
    assert link.log() == ["SYST:KLOC OFF", "*ESR?"] and source.earlier_errors is None


def test_a_refused_setting_carries_the_earlier_errors_apart_from_its_own(
        link: Link, source: kt5241.Instrument) -> None:
    source.configure_voltage(VoltageRange.R1V, current_limit=0.05)
    source.send("FOO", verify=False)
    with pytest.raises(kt5241.InstrumentError) as raised:
        source.voltage = 5.0  # beyond the 1 V range
    error = raised.value
    assert (error.status, error.verdict, error.sent) == (312, "refused", True)
    assert error.errors == [(-222, "Data out of range")]
    assert error.earlier == UNDEFINED_HEADER


def test_after_an_opening_the_first_setting_reads_the_status_first(link: Link) -> None:
    link.control(f"exec {link.target} FOO")  # an error from before this program's opening
    with link.open(reset=False) as source:
        link.control(f"clear-log {link.target}")
        with pytest.warns(kt5241.EarlierErrorsWarning):
            source.send("SOUR:VOLT 1.5")
        assert link.log() == ["*ESR?", "SYST:ERR?", "SYST:ERR?", "SOUR:VOLT 1.5", "*ESR?"]
        assert source.earlier_errors == UNDEFINED_HEADER


def test_a_command_error_beside_a_limit_refuses_the_setting(link: Link,
                                                           source: kt5241.Instrument) -> None:
    # Event status 40: the command error refuses it whatever the condition
    # says; the level that did go out stands at its limit.
    source.configure_voltage(VoltageRange.R100V, current_limit=0.02)
    link.control(f"load {link.target} 10")
    with pytest.raises(kt5241.InstrumentError) as raised:
        source.send("NO:SUCH;:SOUR:VOLT 20")
    error = raised.value
    assert type(error) is kt5241.InstrumentError
    assert (error.status, error.verdict, error.event_status, error.condition) == \
        (312, "refused", 40, None)
    assert error.errors == [(-113, "Undefined header"),
                            (-300, "Device-specific error;current limit reached")]


# A check that does not answer: the setting went out, its verdict is
# unknown.  And a status that cannot be read before a setting: nothing is
# sent.
CHECK_FAULTS: Dict[str, str] = {"gpib": "fail ibrd", "serial-bcc": "fault partial always at={target}"}
STATUS_FAULTS: Dict[str, str] = {"gpib": "fail ibwrt", "serial-bcc": "fault silent at={target}"}


def test_a_setting_whose_check_does_not_answer_went_out(link: Link,
                                                       source: kt5241.Instrument) -> None:
    known_clean(link, source)
    link.control(CHECK_FAULTS[link.name].format(target=link.target))
    with pytest.raises(kt5241.LinkError) as raised:
        source.send("SOUR:VOLT 2")
    link.control("clear-faults")
    error = raised.value
    assert (error.status, error.verdict, error.sent) == (231, "unknown", True)
    assert "kt5241_send_scpi: it went out, but the check did not answer" in str(error)
    assert float(link.state()["volt"]) == 2.0
    link.control(f"clear-log {link.target}")
    source.lock_keys(True)
    assert link.log()[0] == "*ESR?"  # the status is unknown since


def test_a_setting_is_not_sent_when_the_status_before_it_cannot_be_read(
        link: Link, source: kt5241.Instrument) -> None:
    source.send("FOO", verify=False)
    link.control(f"clear-log {link.target}")
    link.control(STATUS_FAULTS[link.name].format(target=link.target))
    with pytest.raises(kt5241.LinkError) as raised:
        source.send("SOUR:VOLT 2")
    link.control("clear-faults")
    error = raised.value
    assert (error.function, error.verdict, error.sent) == ("kt5241_receive_scpi", "failed", False)
    assert "the status could not be read before the setting, which was not sent" in str(error)
    assert "SOUR:VOLT 2" not in link.log() and float(link.state()["volt"]) == 0.0


def test_another_threads_error_is_never_a_verified_setting_of_this_one(
        link: Link, source: kt5241.Instrument) -> None:
    # One thread sends what the instrument refuses, unverified; the other
    # sets levels, verified, in turns with it.  The setter is never blamed:
    # each error is found once, as an earlier error.
    rounds = 6
    turn = [threading.Event() for _ in range(2 * rounds + 1)]
    found: List[EarlierErrors] = []
    failures: List[BaseException] = []

    def sender() -> None:
        for n in range(rounds):
            turn[2 * n].wait(30)
            source.send("FOO", verify=False)
            turn[2 * n + 1].set()

    def setter() -> None:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for n in range(rounds):
                    turn[2 * n + 1].wait(30)
                    source.voltage = 0.25 * (n + 1)
                    if source.earlier_errors:
                        found.append(source.earlier_errors)
                    turn[2 * n + 2].set()
        except BaseException as error:  # reported by the main thread
            failures.append(error)
            for event in turn:
                event.set()

    threads = [threading.Thread(target=sender), threading.Thread(target=setter)]
    for thread in threads:
        thread.start()
    turn[0].set()
    for thread in threads:
        thread.join(60)
    assert failures == []
    assert found == rounds * [UNDEFINED_HEADER]
    assert float(link.state()["volt"]) == 0.25 * rounds
    assert source.errors() == []
