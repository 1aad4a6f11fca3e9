"""kt5241.pymeasure.Kt5241Source with Debian's PyMeasure: an instrument that
procedures use like any other, over the package's handle, over both links;
and a small Procedure run by PyMeasure's Worker that sets voltages and
records them."""

from __future__ import annotations

import pathlib
import warnings
from typing import Any, Callable, Iterator

import pytest

import kt5241
from kt5241 import CurrentRange, Sense, VoltageRange

from conftest import GPIB_ADDRESS, SERIAL_INSTRUMENTS, SERIAL_PORT, Link

pytest.importorskip("pymeasure", reason="PyMeasure is not installed (Debian: python3-pymeasure)")

with warnings.catch_warnings():  # PyMeasure's own (telnetlib)
    warnings.simplefilter("ignore", DeprecationWarning)
    from kt5241.pymeasure import Kt5241Source
    from pymeasure.experiment import (FloatParameter, IntegerParameter, Procedure, Results,
                                      Worker)


@pytest.fixture
def link(either_link: Link) -> Link:
    """Over GPIB and the serial line; the block check changes nothing here."""
    return either_link


def open_source(link: Link, **options: Any) -> Kt5241Source:
    """A source that opened its own handle (through the class's openers)."""
    if link.name == "gpib":
        return Kt5241Source.open_gpib(GPIB_ADDRESS, **options)
    group, user, block_check = SERIAL_INSTRUMENTS[link.name]
    return Kt5241Source.open_serial(SERIAL_PORT, block_check=block_check, group=group,
                                    user=user, **options)


@pytest.fixture
def source(link: Link) -> Iterator[Kt5241Source]:
    with link.open() as handle:
        yield Kt5241Source(handle)


# Configuration properties in volts and amperes: (property, value set, the
# value read back, the instrument's state afterwards).
CONFIGURATIONS = [
    ("voltage_range", 10, VoltageRange.R10V, ("volt-range", "+1.000000E+01")),
    ("voltage_range", 0.01, VoltageRange.R10MV, ("volt-range", "+1.000000E-02")),
    ("voltage_range", "auto", VoltageRange.AUTO, ("volt-range", "auto:+1.000000E-02")),
    ("voltage_range", VoltageRange.R1V, VoltageRange.R1V, ("volt-range", "+1.000000E+00")),
    ("current_limit", 0.0125, 0.0125, ("curr-prot1", "+1.250000E-02")),
    ("sense", "external", Sense.EXTERNAL, ("sense", "EXT")),
    ("sense", Sense.INTERNAL, Sense.INTERNAL, ("sense", "INT")),
    ("current_range", 0.001, CurrentRange.R1MA, ("curr-range", "+1.000000E-03")),
    ("current_range", "AUTO", CurrentRange.AUTO, ("curr-range", "auto:+1.000000E-03")),
    ("voltage_limit", 12.5, 12.5, ("volt-prot1", "+1.250000E+01")),
]


@pytest.mark.parametrize("name, value, read_back, state", [
    pytest.param(*row, id=f"{row[0]}-{row[1]}") for row in CONFIGURATIONS])
def test_configuration_properties(link: Link, source: Kt5241Source, name: str, value: object,
                                  read_back: object, state: tuple) -> None:
    setattr(source, name, value)
    assert getattr(source, name) == read_back
    assert link.state()[state[0]] == state[1]


def test_a_range_that_is_no_full_scale_is_refused(source: Kt5241Source) -> None:
    with pytest.raises(ValueError, match="full scale"):
        source.voltage_range = 5
    with pytest.raises(ValueError, match="full scale"):
        source.current_range = VoltageRange.R1V.value


def test_the_100V_range_takes_a_current_limit_of_20mA_at_most(link: Link,
                                                              source: Kt5241Source) -> None:
    with pytest.raises(kt5241.Kt5241Error) as raised:
        source.voltage_range = 100  # with the 100 mA limit of a reset
    assert raised.value.text == "argument currentLimitmA is out of range"
    source.current_limit = 0.02
    source.voltage_range = 100
    assert (source.voltage_range, link.state()["volt-range"]) == (VoltageRange.R100V,
                                                                  "+1.000000E+02")


def test_output_values_in_volts_and_amperes(link: Link, source: Kt5241Source) -> None:
    assert source.id == source.handle.identification
    source.voltage = 1.5
    assert (source.voltage, float(link.state()["volt"])) == (1.5, 1.5)
    source.current = 0.0025
    assert (source.current, float(link.state()["curr"])) == (0.0025, 0.0025)
    assert link.state()["mode"] == "current"


def test_a_refused_setting_raises_with_the_instruments_words(source: Kt5241Source) -> None:
    source.voltage_range = 1
    with pytest.raises(kt5241.InstrumentError) as raised:
        source.voltage = 5.0
    assert (raised.value.status, raised.value.errors) == (312, [(-222, "Data out of range")])


def test_messages_through_the_adapter_and_check_errors(link: Link) -> None:
    with link.open(verify=False) as handle:
        source = Kt5241Source(handle)
        source.write("SOUR:VOLT 1.25")
        assert source.ask("SOUR:VOLT?") == "+1.250000E+00"
        assert source.values("SOUR:VOLT?") == [1.25]
        with pytest.raises(NotImplementedError):
            source.read()
        source.check_errors()
        source.write("SOUR:VOLT 1MA")
        assert source.status.events == ("command error",)
        with pytest.raises(kt5241.InstrumentError) as raised:
            source.check_errors()
        assert raised.value.errors == [(-131, "Invalid suffix")]
        assert source.next_error == (0, "No error")


@pytest.mark.parametrize("last", ["voltage", "current"])
def test_shutdown_zeroes_the_output_last_set_and_closes_what_it_opened(link: Link,
                                                                       last: str) -> None:
    with open_source(link, reset=True) as source:
        setattr(source, last, 0.002)
        handle = source.handle
    assert source.isShutdown and handle.closed
    state = link.state()
    assert (state["mode"], float(state["volt"]), float(state["curr"])) == (last, 0.0, 0.0)
    source.shutdown()  # shut down already: nothing to do


def test_shutdown_leaves_a_handle_it_did_not_open_open(link: Link) -> None:
    with link.open() as handle:
        source = Kt5241Source(handle)
        source.voltage = 1.0
        source.shutdown()
        assert not handle.closed and handle.voltage == 0.0


def test_it_is_no_visa_instrument() -> None:
    with pytest.raises(TypeError, match="kt5241 handle"):
        Kt5241Source("GPIB0::5::INSTR")


class VoltageSteps(Procedure):  # type: ignore[misc]
    """Sets evenly spaced voltages and records what the source reads back."""

    start = FloatParameter("Start", units="V", default=0.5)
    stop = FloatParameter("Stop", units="V", default=2.0)
    steps = IntegerParameter("Steps", default=4)
    DATA_COLUMNS = ["Voltage set (V)", "Voltage read (V)"]
    open_source: Callable[[], Kt5241Source]

    def startup(self) -> None:
        self.source = self.open_source()
        self.source.voltage_range = 10
        self.source.current_limit = 0.05

    def execute(self) -> None:
        for step in range(self.steps):
            volts = self.start + step * (self.stop - self.start) / (self.steps - 1)
            self.source.voltage = volts
            self.emit("results", {"Voltage set (V)": volts,
                                  "Voltage read (V)": self.source.voltage})

    def shutdown(self) -> None:
        if hasattr(self, "source"):
            self.source.shutdown()


def test_a_procedure_sets_voltages_and_records_them(
        link: Link, tmp_path: pathlib.Path, caplog: pytest.LogCaptureFixture) -> None:
    procedure = VoltageSteps(start=0.5, stop=2.0, steps=4)
    procedure.open_source = lambda: open_source(link, reset=True)
    results = Results(procedure, str(tmp_path / "steps.csv"))
    worker = Worker(results)
    worker.start()
    worker.join(timeout=60)
    assert procedure.status == Procedure.FINISHED, caplog.text
    data = results.data
    assert list(data["Voltage set (V)"]) == [0.5, 1.0, 1.5, 2.0]
    assert list(data["Voltage read (V)"]) == [0.5, 1.0, 1.5, 2.0]
    assert float(link.state()["volt"]) == 0.0  # the procedure's shutdown
    sent = [message for message in link.log() if message.startswith("SOUR:VOLT ")]
    assert sent == [f"SOUR:VOLT {volts:f}V" for volts in (0.5, 1.0, 1.5, 2.0, 0.0)]
