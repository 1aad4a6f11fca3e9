"""What users of PyVISA and PyMeasure expect of a source: output values
settable in volts and amperes, units as texts, the error queue as (code,
message) pairs, and the status registers in words.

The units table: every number without a unit is in volts or amperes, a
unit text or a name ending in its unit asks for another, and the one place
that took milliamperes without saying so (set_current without a unit, the
positional limit of configure_voltage) is an error that says what
changed."""

from __future__ import annotations

from typing import Callable, Type

import pytest

import kt5241
from kt5241 import CurrentRange, Sense, VoltageRange

from conftest import Link, known_clean


@pytest.fixture
def link(either_link: Link) -> Link:
    """Over GPIB and the serial line; the block check changes nothing here."""
    return either_link


# Settable properties in volts and amperes, and units as texts.  The value
# goes in the unit given when its six decimals hold it, else in the
# coarsest that does (the message shows which).
VALUE_SETTINGS = [
    ("voltage=", lambda s: setattr(s, "voltage", 2.0), "SOUR:VOLT 2.000000V", "volt", 2.0),
    ("voltage=-tiny", lambda s: setattr(s, "voltage", 1e-7), "SOUR:VOLT 0.000100MV", "volt",
     1e-7),
    ("current=", lambda s: setattr(s, "current", 0.0015), "SOUR:CURR 1.500000MA", "curr",
     0.0015),
    ("current=-tiny", lambda s: setattr(s, "current", 1.2345e-7), "SOUR:CURR 0.123450UA",
     "curr", 1.2345e-7),
    ("V", lambda s: s.set_voltage(1.5, "V"), "SOUR:VOLT 1.500000V", "volt", 1.5),
    ("mV", lambda s: s.set_voltage(1500, "mV"), "SOUR:VOLT 1500.000000MV", "volt", 1.5),
    ("uV", lambda s: s.set_voltage(250000, "uV"), "SOUR:VOLT 250000.000000UV", "volt", 0.25),
    ("micro-sign-V", lambda s: s.set_voltage(-12.5, "\u00b5V"), "SOUR:VOLT -12.500000UV",
     "volt", -12.5e-6),
    ("MV-is-milli", lambda s: s.set_voltage(20, "MV"), "SOUR:VOLT 20.000000MV", "volt", 0.02),
    ("V-too-fine", lambda s: s.set_voltage(1.0000005, "V"), "SOUR:VOLT 1000.000500MV",
     "volt", 1.0000005),
    ("A", lambda s: s.set_current(0.0025, "A"), "SOUR:CURR 2.500000MA", "curr", 0.0025),
    ("mA", lambda s: s.set_current(1.5, "mA"), "SOUR:CURR 1.500000MA", "curr", 0.0015),
    ("uA", lambda s: s.set_current(250, "uA"), "SOUR:CURR 250.000000UA", "curr", 0.00025),
    ("greek-mu-A", lambda s: s.set_current(3, "\u03bcA"), "SOUR:CURR 3.000000UA", "curr", 3e-6),
]


@pytest.mark.parametrize("call, message, key, value",
                         [pytest.param(*row[1:], id=row[0]) for row in VALUE_SETTINGS])
def test_values_are_settable_in_si_units_and_unit_texts(
        link: Link, source: kt5241.Instrument, call: Callable[[kt5241.Instrument], object],
        message: str, key: str, value: float) -> None:
    known_clean(link, source)
    call(source)
    assert link.log()[0] == message
    assert float(link.state()[key]) == pytest.approx(value, rel=1e-6)
    read_back = source.voltage if key == "volt" else source.current
    assert read_back == pytest.approx(value, rel=1e-6)


# Configurations: the limit as the driver sends it, and as it reads back
# in both units.
CONFIGURATION_UNITS = [
    ("current_limit-A", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit=0.05),
     "SOUR:CURR:PROT1 50.000000MA", 0.05),
    ("current_limit_mA", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=12.5),
     "SOUR:CURR:PROT1 12.500000MA", 0.0125),
    ("current_limit-A-100V",
     lambda s: s.configure_voltage(VoltageRange.R100V, current_limit=0.02, sense=Sense.INTERNAL),
     "SOUR:CURR:PROT2 20.000000MA", 0.02),
    ("voltage_limit-V", lambda s: s.configure_current(CurrentRange.R10MA, 12.0),
     "SOUR:VOLT:PROT1 12.000000V", 12.0),
    ("voltage_limit-by-name", lambda s: s.configure_current(CurrentRange.R10MA, voltage_limit=2.5),
     "SOUR:VOLT:PROT1 2.500000V", 2.5),
    ("voltage_limit_V", lambda s: s.configure_current(CurrentRange.R1MA, voltage_limit_V=7.0),
     "SOUR:VOLT:PROT1 7.000000V", 7.0),
]


@pytest.mark.parametrize("call, message, limit",
                         [pytest.param(*row[1:], id=row[0]) for row in CONFIGURATION_UNITS])
def test_limits_are_in_si_units_or_in_the_unit_their_name_ends_in(
        link: Link, source: kt5241.Instrument, call: Callable[[kt5241.Instrument], object],
        message: str, limit: float) -> None:
    known_clean(link, source)
    call(source)
    assert link.log()[0] == message
    if message.startswith("SOUR:CURR"):
        config = source.voltage_config
        assert (config.current_limit, config.current_limit_mA) == (limit, limit * 1000)
    else:
        config_ = source.current_config
        assert config_.voltage_limit == config_.voltage_limit_V == limit


# What took milliamperes without saying so is refused, with what changed,
# before anything is sent.
UNIT_REFUSALS = [
    ("set_current-without-unit", lambda s: s.set_current(2.5),  # type: ignore[call-arg]
     TypeError, 'needs its unit: without one it used to mean milliamperes.*"mA"'),
    ("configure_voltage-positional-limit",
     lambda s: s.configure_voltage(VoltageRange.R10V, 50.0),  # type: ignore[misc]
     TypeError, "by name, since a number in its place used to mean milliamperes: for 50.0 mA "
                r"write current_limit=0\.05 \(amperes\) or current_limit_mA=50\.0"),
    ("current_limit-in-mA-by-mistake",
     lambda s: s.configure_voltage(VoltageRange.R10V, current_limit=50.0), kt5241.ArgumentError,
     "argument currentLimitmA is out of range: current_limit=50.0 A is 50000 mA"),
    ("no-limit", lambda s: s.configure_voltage(VoltageRange.R10V), TypeError,
     "needs its limit once"),
    ("two-limits", lambda s: s.configure_current(CurrentRange.R1MA, 1.0, voltage_limit_V=1.0),
     TypeError, "needs its limit once"),
    ("voltage-unit-for-a-current", lambda s: s.set_current(1.0, "V"), ValueError,
     "not a unit of this setting"),
    # No unit carries these, and rounding to the finest step (1e-12 V) would
    # make them another value: binary noise (0.1 + 0.2) goes out rounded.
    ("finer-than-a-picovolt", lambda s: setattr(s, "voltage", 1.0000123e-9), ValueError,
     r"value 1\.0000123e-09 V has more digits than the driver sends \(6 decimals of V, "
     r"mV, uV\); round it, e\.g\. to 12 decimals; nothing was sent"),
    ("below-a-picovolt", lambda s: setattr(s, "voltage", 1e-13), ValueError,
     r"value 1e-13 V has more digits than the driver sends"),
    ("below-a-microvolt-step", lambda s: s.set_voltage(1e-7, "uV"), ValueError,
     "has more digits than the driver sends"),
]


@pytest.mark.parametrize("call, error, text",
                         [pytest.param(*row[1:], id=row[0]) for row in UNIT_REFUSALS])
def test_the_old_milliampere_defaults_are_errors_that_say_what_changed(
        link: Link, source: kt5241.Instrument, call: Callable[[kt5241.Instrument], object],
        error: Type[Exception], text: str) -> None:
    known_clean(link, source)
    with pytest.raises(error, match=text):
        call(source)
    assert link.log() == []
    assert float(link.state()["curr-prot1"]) == 0.1  # the reset's


def test_the_current_reads_in_amperes_and_milliamperes(source: kt5241.Instrument) -> None:
    source.current = 0.0025
    assert (source.current, source.current_mA) == (0.0025, 2.5)


def test_errors_come_as_code_and_message_until_the_queue_is_empty(
        source: kt5241.Instrument) -> None:
    source.send("NO:SUCH:HEADER", verify=False)
    source.send("SOUR:VOLT 1MA", verify=False)
    source.send("SOUR:VOLT 500", verify=False)
    assert source.next_error() == (-113, "Undefined header")
    assert source.errors() == [(-131, "Invalid suffix"), (-222, "Data out of range")]
    assert source.errors() == []
    assert source.next_error() == (0, "No error")


def test_check_errors_raises_on_any_entry_and_empties_the_queue(
        source: kt5241.Instrument) -> None:
    source.check_errors()
    source.send("SOUR:VOLT 1MA", verify=False)
    with pytest.raises(kt5241.InstrumentError) as raised:
        source.check_errors()
    assert (raised.value.status, raised.value.errors) == (312, [(-131, "Invalid suffix")])
    assert str(raised.value) == ('kt5241_system_error: execution error: the instrument refused '
                                 'the value: -131,"Invalid suffix" (status 312)')
    source.check_errors()


def test_status_decodes_the_event_status_and_the_questionable_condition(
        link: Link, source: kt5241.Instrument) -> None:
    source.send("SOUR:VOLT 500", verify=False)
    status = source.status
    assert (status.event_status, status.questionable_condition) == (24, 0)
    assert status.events == ("device-dependent error", "execution error")
    assert source.status.event_status == 0  # reading it cleared it
    link.control(f"load {link.target} 10")
    link.control(f"exec {link.target} SOUR:VOLT 1.5")  # 150 mA: above the 100 mA limit
    status = source.status
    assert (status.event_status, status.questionable_condition) == (8, 2)
    assert status.conditions == ("limit reached on current",)


@pytest.mark.parametrize("event_status, condition, text", [
    (0, 0, "event status 0: none; questionable condition 0: none"),
    (24, 2, "event status 24: device-dependent error, execution error; "
            "questionable condition 2: limit reached on current"),
    (161, 5, "event status 161: operation complete, command error, power on; "
             "questionable condition 5: limit reached on voltage, bit 4"),
])
def test_status_in_words(event_status: int, condition: int, text: str) -> None:
    assert str(kt5241.Status(event_status, condition)) == text
