"""What users of PyVISA and PyMeasure expect of a source: output values
settable in volts and amperes, units as texts, the error queue as (code,
message) pairs, and the status registers in words."""

from __future__ import annotations

from typing import Callable

import pytest

import kt5241

from conftest import Link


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
    ("voltage=-finest", lambda s: setattr(s, "voltage", 1 / 3), "SOUR:VOLT 333333.333333UV",
     "volt", 1 / 3),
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
    link.control(f"clear-log {link.target}")
    call(source)
    assert link.log()[0] == message
    assert float(link.state()[key]) == pytest.approx(value, rel=1e-6)
    read_back = source.voltage if key == "volt" else source.current
    assert read_back == pytest.approx(value, rel=1e-6)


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
