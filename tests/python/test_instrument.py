"""The package's instrument over each link to the simulated instrument:
GPIB, and the serial line with and without block check."""

from __future__ import annotations

from typing import List

import pytest

import kt5241
from kt5241 import CurrentRange, CurrentUnit, Sense, VoltageRange, VoltageUnit

from conftest import Link

OUTSIDE_THE_BLOCK = [
    pytest.param(None, id="normal-exit"),
    pytest.param(RuntimeError, id="exception"),
]


@pytest.mark.parametrize("raised", OUTSIDE_THE_BLOCK)
def test_leaving_the_with_block_frees_the_instrument_id(link: Link, raised: type) -> None:
    if raised is None:
        with link.open() as instrument:
            freed = instrument.id
    else:
        with pytest.raises(raised):
            with link.open() as instrument:
                freed = instrument.id
                raise raised()
    with link.open(other=True) as other:
        assert other.id == freed


def test_an_open_instrument_keeps_its_id(link: Link) -> None:
    with link.open() as first, link.open(other=True) as second:
        assert second.id != first.id


def test_closing_twice_is_fine_and_a_closed_instrument_is_unreachable(link: Link) -> None:
    instrument = link.open()
    instrument.close()
    instrument.close()
    link.control(f"clear-log {link.target}")
    with pytest.raises(kt5241.InstrumentClosedError) as raised:
        instrument.query("*IDN?")
    assert raised.value.status == 232 and "was closed" in raised.value.text
    assert link.log() == []


def test_identification_is_the_instruments(link: Link) -> None:
    link.control(f"idn {link.target} ACME,5241,SN 42,2.0")
    with link.open() as instrument:
        assert instrument.identification == "ACME,5241,SN 42,2.0"
        assert "ACME,5241,SN 42,2.0" in repr(instrument)


@pytest.mark.parametrize("reset, volt", [(True, "+0.000000E+00"), (False, "+2.000000E+00")])
def test_opening_resets_only_when_asked(link: Link, reset: bool, volt: str) -> None:
    link.control(f"exec {link.target} SOUR:VOLT 2")
    with link.open(reset=reset):
        assert link.state()["volt"] == volt


@pytest.mark.parametrize("voltage_range, limit_mA, sense", [
    (VoltageRange.AUTO, 0.5, Sense.INTERNAL),
    (VoltageRange.R10MV, 200.0, Sense.EXTERNAL),
    (VoltageRange.R100MV, 12.5, Sense.INTERNAL),
    (VoltageRange.R1V, 1.0, Sense.EXTERNAL),
    (VoltageRange.R10V, 150.0, Sense.INTERNAL),
    (VoltageRange.R100V, 20.0, Sense.EXTERNAL),
])
def test_voltage_configuration_round_trip(source: kt5241.Instrument, voltage_range: VoltageRange,
                                          limit_mA: float, sense: Sense) -> None:
    source.configure_voltage(voltage_range, current_limit_mA=limit_mA, sense=sense)
    config = source.voltage_config
    assert config == kt5241.VoltageConfig(voltage_range, pytest.approx(limit_mA), sense)
    assert type(config.range) is VoltageRange and type(config.sense) is Sense


@pytest.mark.parametrize("current_range, limit_V", [
    (CurrentRange.AUTO, 0.5),
    (CurrentRange.R1MA, 180.0),
    (CurrentRange.R10MA, 12.5),
    (CurrentRange.R100MA, 20.0),
])
def test_current_configuration_round_trip(source: kt5241.Instrument, current_range: CurrentRange,
                                          limit_V: float) -> None:
    source.configure_current(current_range, voltage_limit_V=limit_V)
    config = source.current_config
    assert config == kt5241.CurrentConfig(current_range, pytest.approx(limit_V))
    assert type(config.range) is CurrentRange


@pytest.mark.parametrize("value, unit, volts", [
    (2.5, VoltageUnit.V, 2.5),
    (1500.0, VoltageUnit.MV, 1.5),
    (250000.0, VoltageUnit.UV, 0.25),
    (-0.75, VoltageUnit.V, -0.75),
])
def test_voltage_in_each_unit_reads_back_in_volts(link: Link, source: kt5241.Instrument,
                                                  value: float, unit: VoltageUnit,
                                                  volts: float) -> None:
    source.set_voltage(value, unit)
    assert source.voltage == pytest.approx(volts)
    assert float(link.state()["volt"]) == pytest.approx(volts)


@pytest.mark.parametrize("value, unit, milliamperes", [
    (1.5, CurrentUnit.MA, 1.5),
    (250.0, CurrentUnit.UA, 0.25),
    (-2.0, CurrentUnit.MA, -2.0),
])
def test_current_in_each_unit_reads_back_in_milliamperes(link: Link, source: kt5241.Instrument,
                                                         value: float, unit: CurrentUnit,
                                                         milliamperes: float) -> None:
    source.set_current(value, unit)
    assert source.current_mA == pytest.approx(milliamperes)
    assert float(link.state()["curr"]) == pytest.approx(milliamperes / 1000.0)


def test_error_queue_entries_come_oldest_first_as_the_instrument_words_them(
        source: kt5241.Instrument) -> None:
    source.send("NO:SUCH:HEADER", verify=False)
    source.send("SOUR:VOLT 1MA", verify=False)
    entries = [source.system_error() for _ in range(3)]
    assert entries == ['-113,"Undefined header"', '-131,"Invalid suffix"', '0,"No error"']


@pytest.mark.parametrize("steps", [[True], [True, False], [False, True, True]])
def test_key_lock_follows_the_last_request(link: Link, source: kt5241.Instrument,
                                           steps: List[bool]) -> None:
    for locked in steps:
        source.lock_keys(locked)
        assert link.state()["klock"] == ("1" if locked else "0")


def test_lock_keys_locks_by_default(link: Link, source: kt5241.Instrument) -> None:
    source.lock_keys()
    assert link.state()["klock"] == "1"


@pytest.mark.parametrize("call, message", [
    ("send", "SOUR:VOLT 0.5"),
    ("send", "syst:kloc on"),
    ("send", " *CLS "),
    ("send", "X" * 100),
    ("query", "SOUR:VOLT?"),
    ("query", " *idn? "),
])
def test_the_message_reaches_the_instrument_unchanged(link: Link, source: kt5241.Instrument,
                                                       call: str, message: str) -> None:
    link.control(f"clear-log {link.target}")
    if call == "send":
        source.send(message, verify=False)
    else:
        source.query(message)
    assert link.log() == [message]


def test_query_returns_the_answer(link: Link, source: kt5241.Instrument) -> None:
    source.send("SOUR:VOLT 1.25V")
    assert float(source.query("SOUR:VOLT?")) == pytest.approx(1.25)
    assert source.query("*IDN?") == source.identification


def test_go_to_local_returns_the_gpib_instrument_to_local(gpib_link: Link,
                                                          gpib_source: kt5241.Instrument) -> None:
    assert gpib_link.state()["remote"] == "1"
    gpib_source.go_to_local()
    assert gpib_link.state()["remote"] == "0"
