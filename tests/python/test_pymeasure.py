"""kt5241.pymeasure.Kt5241Source with Debian's PyMeasure: PyMeasure's names
(source_*, compliance_*, apply_*, ramp_to_*, shutdown) and their behaviour
over the package's handle, over both links; the earlier names as aliases;
and a Procedure that uses only PyMeasure's names, run by PyMeasure's Worker
into a CSV file of floats."""

from __future__ import annotations

import csv
import math
import pathlib
import warnings
from typing import Any, Callable, Iterator, List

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


def levels_sent(link: Link, header: str) -> List[float]:
    """The levels of the messages "SOUR:VOLT <v>V" (or CURR) in the log."""
    units = {"V": 1.0, "MV": 1e-3, "UV": 1e-6, "MA": 1e-3, "UA": 1e-6}
    found = []
    for message in link.log():
        if message.startswith(header + " "):
            text = message[len(header) + 1:]
            unit = text.lstrip("-0123456789.")
            found.append(round(float(text[:-len(unit)]) * units[unit], 12))
    return found


# PyMeasure's properties in volts and amperes: (property, value set, the
# value read back, the instrument's state afterwards).
CONFIGURATIONS = [
    ("source_voltage_range", 10, 10.0, ("volt-range", "+1.000000E+01")),
    ("source_voltage_range", 0.01, 0.01, ("volt-range", "+1.000000E-02")),
    ("source_voltage_range", 5, 10.0, ("volt-range", "+1.000000E+01")),  # the range holding it
    ("source_voltage_range", -0.5, 1.0, ("volt-range", "+1.000000E+00")),
    ("source_voltage_range", VoltageRange.R1V, 1.0, ("volt-range", "+1.000000E+00")),
    ("source_voltage_range", "auto", 0.01, ("volt-range", "auto:+1.000000E-02")),  # in use
    ("source_voltage_range_auto", True, True, ("volt-range", "auto:+1.000000E-02")),
    ("compliance_current", 0.0125, 0.0125, ("curr-prot1", "+1.250000E-02")),
    ("sense", Sense.EXTERNAL, Sense.EXTERNAL, ("sense", "EXT")),
    ("sense", "internal", Sense.INTERNAL, ("sense", "INT")),
    ("source_current_range", 0.001, 0.001, ("curr-range", "+1.000000E-03")),
    ("source_current_range", 0.05, 0.1, ("curr-range", "+1.000000E-01")),
    ("source_current_range", "AUTO", 0.001, ("curr-range", "auto:+1.000000E-03")),
    ("compliance_voltage", 12.5, 12.5, ("volt-prot1", "+1.250000E+01")),
    ("source_voltage", 1.5, 1.5, ("volt", "+1.500000E+00")),
    ("source_current", 0.0025, 0.0025, ("curr", "+2.500000E-03")),
]


@pytest.mark.parametrize("name, value, read_back, state", [
    pytest.param(*row, id=f"{row[0]}-{row[1]}") for row in CONFIGURATIONS])
def test_properties_in_volts_and_amperes(link: Link, source: Kt5241Source, name: str,
                                         value: object, read_back: object,
                                         state: tuple) -> None:
    setattr(source, name, value)
    got = getattr(source, name)
    assert got == read_back and type(got) is type(read_back)
    assert link.state()[state[0]] == state[1]


def test_a_fixed_range_reads_back_as_its_full_scale_and_the_auto_flag_as_false(
        link: Link, source: Kt5241Source) -> None:
    with pytest.raises(ValueError, match="0.1 A is above 0.02 A"):  # the reset's limit
        source.source_voltage_range = 100
    source.compliance_current = 0.02
    source.source_voltage_range = 100
    assert (source.source_voltage_range, source.source_voltage_range_auto) == (100.0, False)
    source.apply_voltage(None, 0.05)
    source.source_voltage = 5.0
    assert (source.source_voltage_range, source.source_voltage_range_auto) == (10.0, True)
    source.source_voltage_range_auto = False  # the range in use stays, fixed
    assert (source.source_voltage_range, link.state()["volt-range"]) == (10.0, "+1.000000E+01")



def test_reading_the_range_in_use_costs_the_next_setting_no_status_reading(
        link: Link, source: Kt5241Source) -> None:
    source.apply_voltage(None, 0.05)  # automatic ranging: the range is asked of the instrument
    source.source_voltage = 5.0
    assert source.source_voltage_range == 10.0
    link.control(f"clear-log {link.target}")
    source.source_voltage = 6.0
    assert link.log() == ["SOUR:VOLT 6.000000V", "*ESR?"]


ALIASES = [("voltage", "source_voltage", 2.0), ("current", "source_current", 0.004),
           ("voltage_range", "source_voltage_range", 1.0),
           ("current_range", "source_current_range", 0.01),
           ("current_limit", "compliance_current", 0.025),
           ("voltage_limit", "compliance_voltage", 7.5)]


@pytest.mark.parametrize("alias, name, value", ALIASES)
def test_the_earlier_names_are_aliases(source: Kt5241Source, alias: str, name: str,
                                       value: float) -> None:
    setattr(source, alias, value)
    assert getattr(source, name) == getattr(source, alias) == value
    documentation = getattr(Kt5241Source, alias).__doc__
    assert documentation.startswith(f"Alias of `{name}`")


# Values the validators refuse before anything is sent, with their words.
REFUSED = [
    ("source_voltage", 150.0, "source_voltage: 150 is outside -100.0 to 100.0"),
    ("source_voltage", math.nan, "source_voltage: nan is not a finite number"),
    ("source_voltage", "1.5", "source_voltage: '1.5' is not a number"),
    ("source_current", -0.2, "source_current: -0.2 is outside -0.1 to 0.1"),
    ("source_voltage_range", 150, "source_voltage_range: 150 is above the largest full scale"),
    ("source_voltage_range", CurrentRange.R1MA, "a range of the other output"),
    ("source_current_range", "fixed", "not a range: 'auto' or a full scale"),
    ("compliance_current", 0.0001, r"compliance_current: 0.0001 is outside 0.00010000000149"),
    ("compliance_current", 0.5, "compliance_current: 0.5 is outside"),
    ("compliance_voltage", 0.1, r"compliance_voltage: 0.1 is outside 0.10000000149011612"),
    ("sense", "middle", "'middle' is not a sense point"),
    ("sense", Sense.NEITHER, "is not a sense point"),
    ("source_voltage_range_auto", 1, "1 is not True or False"),
]


@pytest.mark.parametrize("name, value, text", [
    pytest.param(*row, id=f"{row[0]}-{row[1]}") for row in REFUSED])
def test_a_validator_refuses_before_anything_is_sent(link: Link, source: Kt5241Source,
                                                     name: str, value: object,
                                                     text: str) -> None:
    link.control(f"clear-log {link.target}")
    with pytest.raises(ValueError, match=text) as raised:
        setattr(source, name, value)
    assert str(raised.value).endswith("; nothing was sent")
    assert link.log() == []


@pytest.mark.parametrize("call, text", [
    (lambda s: s.apply_voltage(50, 0.05), "0.05 A is above 0.02 A, the most on the 100 V range"),
    (lambda s: s.apply_current(0.1, 25.0), "25 V is above 20 V, the most on the 100 mA range"),
    (lambda s: s.ramp_to_voltage(120.0), "source_voltage: 120 is outside"),
    (lambda s: s.ramp_to_current(0.001, steps=0), "steps must be a whole number"),
    (lambda s: s.ramp_to_voltage(1.0, pause=-1), "pause must not be negative"),
])
def test_apply_and_ramp_refuse_before_anything_is_sent(
        link: Link, source: Kt5241Source, call: Callable[[Kt5241Source], None],
        text: str) -> None:
    link.control(f"clear-log {link.target}")
    with pytest.raises(ValueError, match=text):
        call(source)
    assert link.log() == []


def test_the_compliance_on_the_largest_range_is_checked_against_it(
        link: Link, source: Kt5241Source) -> None:
    source.apply_voltage(100, 0.02)
    link.control(f"clear-log {link.target}")
    with pytest.raises(ValueError, match="0.05 A is above 0.02 A"):
        source.compliance_current = 0.05
    assert not [message for message in link.log() if not message.endswith("?")]


def test_apply_voltage_and_apply_current_configure_their_output(link: Link,
                                                               source: Kt5241Source) -> None:
    source.sense = "external"
    source.apply_voltage(voltage_range=5, compliance_current=0.05)
    state = link.state()
    assert (state["volt-range"], state["curr-prot1"], state["sense"]) == \
        ("+1.000000E+01", "+5.000000E-02", "EXT")  # the sense point stays
    source.apply_voltage()  # automatic range, PyMeasure's 0.1 A
    assert (link.state()["volt-range"], source.compliance_current) == ("auto:+1.000000E-02", 0.1)
    source.apply_current(current_range=0.01, compliance_voltage=12.0)
    state = link.state()
    assert (state["curr-range"], state["volt-prot1"]) == ("+1.000000E-02", "+1.200000E+01")
    assert state["mode"] == "voltage"  # until a current level is set
    source.source_current = 0.001
    assert link.state()["mode"] == "current"


def test_ramps_step_linearly_to_their_target(link: Link, source: Kt5241Source) -> None:
    source.apply_voltage(10, 0.1)
    link.control(f"clear-log {link.target}")
    source.ramp_to_voltage(1.0, steps=4, pause=0)
    assert levels_sent(link, "SOUR:VOLT") == [0.25, 0.5, 0.75, 1.0]
    source.ramp_to_voltage(0.4, steps=3, pause=0)
    assert levels_sent(link, "SOUR:VOLT")[4:] == [0.8, 0.6, 0.4]
    source.ramp_to_current(0.003, steps=3, pause=0)
    assert levels_sent(link, "SOUR:CURR") == [0.001, 0.002, 0.003]
    source.ramp_to_voltage(0.4, steps=5, pause=0)  # there already: one setting
    assert levels_sent(link, "SOUR:VOLT")[7:] == [0.4]
    assert link.state()["mode"] == "voltage"


@pytest.mark.parametrize("start, target, steps", [
    (0.0, 0.7, 7), (1.0, -1 / 3, 9), (0.0, 2.46913578e-5, 3), (0.1, 0.3, 6)])
def test_every_step_of_a_ramp_goes_out_exactly(link: Link, source: Kt5241Source, start: float,
                                              target: float, steps: int) -> None:
    # Steps computed in binary (0.7 * 3 / 7, a third of a volt) carry more
    # digits than any unit the driver sends them in; they go out on the
    # finest step, 1 pV, rather than being refused half-way.
    source.apply_voltage(10, 0.1)
    source.source_voltage = start
    link.control(f"clear-log {link.target}")
    source.ramp_to_voltage(round(target, 12), steps=steps, pause=0)
    sent = levels_sent(link, "SOUR:VOLT")
    assert len(sent) == steps and sent[-1] == pytest.approx(target, abs=1e-12)
    assert sent == pytest.approx([start + (target - start) * n / steps for n in range(1, steps + 1)],
                                 abs=1e-12)


def test_a_ramp_into_compliance_stops_at_the_step_where_the_limit_holds(
        link: Link, source: Kt5241Source) -> None:
    link.control(f"load {link.target} 100")
    source.apply_voltage(10, 0.01)  # 1 V into 100 ohms
    with pytest.raises(kt5241.LimitReached) as raised:
        source.ramp_to_voltage(2.0, steps=4, pause=0)
    assert (raised.value.level, raised.value.limit) == (1.5, "current")
    assert source.source_voltage == 1.5


def test_the_instrument_reports_set_points(link: Link, source: Kt5241Source) -> None:
    source.source_voltage = 1.5
    link.control(f"load {link.target} open")
    assert source.source_voltage == 1.5  # what it was told, whatever the load
    assert "measures nothing" in (Kt5241Source.__doc__ or "")
    for name in ("source_voltage", "source_current"):
        assert "does not\n        measure" in (getattr(Kt5241Source, name).__doc__ or "")


def test_a_refused_setting_raises_with_the_instruments_words(source: Kt5241Source) -> None:
    source.source_voltage_range = 1
    with pytest.raises(kt5241.InstrumentError) as raised:
        source.source_voltage = 5.0
    assert (raised.value.status, raised.value.errors) == (312, [(-222, "Data out of range")])
    assert not isinstance(raised.value, kt5241.LimitReached)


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


@pytest.mark.parametrize("last, header", [("source_voltage", "SOUR:VOLT"),
                                          ("source_current", "SOUR:CURR")])
def test_shutdown_ramps_the_output_last_set_to_zero_and_closes_what_it_opened(
        link: Link, last: str, header: str) -> None:
    with open_source(link, reset=True) as source:
        setattr(source, last, 0.002)
        handle = source.handle
        link.control(f"clear-log {link.target}")
    assert source.isShutdown and handle.closed
    assert levels_sent(link, header) == [round(0.002 - 0.0002 * n, 12) for n in range(1, 11)]
    state = link.state()
    assert (state["mode"], float(state["volt"]), float(state["curr"])) == \
        (last[len("source_"):], 0.0, 0.0)
    source.shutdown()  # shut down already: nothing to do


def test_shutdown_leaves_a_handle_it_did_not_open_open(link: Link) -> None:
    with link.open() as handle:
        source = Kt5241Source(handle)
        source.shutdown_steps = 2
        source.source_voltage = 1.0
        source.shutdown()
        assert not handle.closed and handle.voltage == 0.0


def test_it_is_no_visa_instrument() -> None:
    with pytest.raises(TypeError, match="kt5241 handle"):
        Kt5241Source("GPIB0::5::INSTR")


class Sweep(Procedure):  # type: ignore[misc]
    """A voltage sweep and a current step with PyMeasure's names only,
    recording what the source reports."""

    stop = FloatParameter("Stop", units="V", default=2.0)
    steps = IntegerParameter("Steps", default=4)
    DATA_COLUMNS = ["Output", "Source voltage (V)", "Voltage range (V)",
                    "Compliance current (A)", "Source current (A)", "Current range (A)",
                    "Compliance voltage (V)"]
    open_source: Callable[[], Kt5241Source]

    def startup(self) -> None:
        self.source = self.open_source()
        self.source.apply_voltage(voltage_range=10, compliance_current=0.05)

    def record(self, output: int) -> None:
        source = self.source
        self.emit("results", {
            "Output": output, "Source voltage (V)": source.source_voltage,
            "Voltage range (V)": source.source_voltage_range,
            "Compliance current (A)": source.compliance_current,
            "Source current (A)": source.source_current,
            "Current range (A)": source.source_current_range,
            "Compliance voltage (V)": source.compliance_voltage})

    def execute(self) -> None:
        self.source.ramp_to_voltage(self.stop / self.steps, steps=2, pause=0.01)
        for step in range(1, self.steps + 1):
            self.source.source_voltage = self.stop * step / self.steps
            self.record(0)
        self.source.apply_current(current_range=0.01, compliance_voltage=10.0)
        self.source.ramp_to_current(0.004, steps=2, pause=0.01)
        self.record(1)

    def shutdown(self) -> None:
        if hasattr(self, "source"):
            self.source.shutdown()


def test_a_procedure_with_pymeasures_names_records_floats(
        link: Link, tmp_path: pathlib.Path, caplog: pytest.LogCaptureFixture) -> None:
    procedure = Sweep(stop=2.0, steps=4)
    procedure.open_source = lambda: open_source(link, reset=True)
    path = tmp_path / "sweep.csv"
    results = Results(procedure, str(path))
    worker = Worker(results)
    worker.start()
    worker.join(timeout=120)
    assert procedure.status == Procedure.FINISHED, caplog.text
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    rows = list(csv.reader(lines))
    assert rows[0] == Sweep.DATA_COLUMNS
    table = [[float(cell) for cell in row] for row in rows[1:]]  # every cell a float
    assert table == [[0.0, volts, 10.0, 0.05, 0.0, 0.001, 10.0] for volts in (0.5, 1.0, 1.5, 2.0)] + \
        [[1.0, 2.0, 10.0, 0.05, 0.004, 0.01, 10.0]]
    state = link.state()  # the procedure's shutdown ramped the current output to zero
    assert (state["mode"], float(state["curr"])) == ("current", 0.0)
    currents = levels_sent(link, "SOUR:CURR")
    assert currents[:2] == [0.002, 0.004] and currents[-1] == 0.0
    assert currents[2:] == sorted(currents[2:], reverse=True)
