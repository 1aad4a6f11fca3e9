"""The kt5241 as a PyMeasure instrument, with the names of PyMeasure's own
sources and source-meters.

Example::

    from kt5241.pymeasure import Kt5241Source

    with Kt5241Source.open_gpib(5, reset=True) as source:   # or open_serial(1)
        source.apply_voltage(voltage_range=10, compliance_current=0.05)
        source.ramp_to_voltage(1.5, steps=5, pause=0.01)
        print(source.id, source.source_voltage, source.source_voltage_range)
    # leaving the block: shutdown() ramps the output to zero and closes it

The instrument is a source: it reports its set-points, and measures
nothing.  `source_voltage` is the voltage it was told to give, not one read
at its terminals; a limit that holds the output says so with
kt5241.LimitReached.

Kt5241Source talks through this package's handle (kt5241.Instrument), not
through VISA: the serial block protocol is not something VISA speaks, and
the handle brings the driver's checks and the verified settings with it.
`Kt5241Source(handle)` wraps a handle opened elsewhere; `write()`, `ask()`
and `values()` reach the instrument through Kt5241Adapter.

Needs PyMeasure (Debian: python3-pymeasure).
"""

from __future__ import annotations

import logging
import math
import time
from typing import (Any, Callable, Dict, Generic, List, Optional, Sequence, Tuple, TypeVar,
                    Union, overload)

try:
    from pymeasure.adapters import Adapter  # type: ignore[import]
    from pymeasure.instruments import Instrument  # type: ignore[import]
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError("kt5241.pymeasure needs PyMeasure (Debian: python3-pymeasure, "
                      "or pip install pymeasure)") from error

import kt5241
from kt5241 import AnswerError, CurrentRange, Sense, Status, VoltageRange
from kt5241._policy import sendable

__all__ = ["Kt5241Adapter", "Kt5241Source"]

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

T = TypeVar("T")

# What the instrument and the driver take, in volts and amperes.  The
# levels are the largest full scales; the limits are the driver's range
# tests (the lower bound is the float 0.1f, so 0.1 mA and 0.1 V themselves
# are refused), the smaller upper bound on the largest range of each output.
VOLTAGE_LEVELS = (-100.0, 100.0)
CURRENT_LEVELS = (-0.1, 0.1)
COMPLIANCE_CURRENTS = (0.10000000149011612e-3, 0.2)
COMPLIANCE_CURRENT_ON_100V = 0.02
COMPLIANCE_VOLTAGES = (0.10000000149011612, 180.0)
COMPLIANCE_VOLTAGE_ON_100MA = 20.0


def _number(value: Any) -> float:
    """A finite real number (an int, a float, a numpy number), not a bool
    or a text."""
    if isinstance(value, (bool, str, bytes)):
        raise ValueError(f"{value!r} is not a number")
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{value!r} is not a number") from None
    if not math.isfinite(number):
        raise ValueError(f"{number} is not a finite number")
    return number


def strict_range(value: Any, values: Sequence[float]) -> float:
    """PyMeasure's validator of that name, for this package: `value` as a
    float when it lies within min(values) .. max(values); else ValueError
    (never a truncated value)."""
    number = _number(value)
    low, high = min(values), max(values)
    if not low <= number <= high:
        raise ValueError(f"{number:g} is outside {low!r} to {high!r}")
    return number


def full_scale_range(value: Any, values: Dict[Any, float]) -> Any:
    """The range (a key of `values`, full scales in V or A) that a full scale
    asks for: the smallest that holds |value|, as PyMeasure's sources choose;
    a member of the enumeration itself; or "auto".  A value above the
    largest full scale raises ValueError."""
    members = list(values)
    enumeration = type(members[0])
    if isinstance(value, enumeration):
        return value
    if isinstance(value, str):
        if value.strip().lower() == "auto":
            return enumeration.AUTO
        raise ValueError(f"{value!r} is not a range: 'auto' or a full scale")
    if isinstance(value, (VoltageRange, CurrentRange)):
        raise ValueError(f"{value!r} is a range of the other output")
    magnitude = abs(_number(value))
    for member in sorted(members, key=values.__getitem__):
        if magnitude <= values[member] * (1 + 1e-9):
            return member
    choices = ", ".join(f"{full_scale:g}" for full_scale in values.values())
    raise ValueError(f"{magnitude:g} is above the largest full scale (ranges: {choices})")


VOLTAGE_RANGES = {member: float(member.full_scale or 0) for member in VoltageRange
                  if member.full_scale is not None}
CURRENT_RANGES = {member: float(member.full_scale or 0) for member in CurrentRange
                  if member.full_scale is not None}
_SENSE_WORDS = {"internal": Sense.INTERNAL, "int": Sense.INTERNAL,
                "external": Sense.EXTERNAL, "ext": Sense.EXTERNAL}


def sense_point(value: Any, values: Any = ()) -> Sense:
    """A sense point from a kt5241.Sense or "internal"/"external"."""
    if isinstance(value, Sense) and value != Sense.NEITHER:
        return value
    if isinstance(value, str) and value.strip().lower() in _SENSE_WORDS:
        return _SENSE_WORDS[value.strip().lower()]
    raise ValueError(f"{value!r} is not a sense point (internal or external)")


def flag(value: Any, values: Any = ()) -> bool:
    if not isinstance(value, bool):
        raise ValueError(f"{value!r} is not True or False")
    return value


class Control(Generic[T]):
    """A property built as PyMeasure's Instrument.control builds one, on the
    package's handle instead of SCPI strings: reading calls `fget(source)`;
    setting calls `validator(value, values)`, which returns the value to
    send or raises ValueError before anything is sent, then `fset(source,
    value)`.  `docs` is the property's docstring."""

    def __init__(self, fget: Callable[[Kt5241Source], T], fset: Callable[[Kt5241Source, Any], None],
                 docs: str, validator: Callable[[Any, Any], Any] = lambda value, values: value,
                 values: Any = ()):
        self.fget, self.fset, self.validator, self.values = fget, fset, validator, values
        self.__doc__ = docs
        self.name = ""
        self.alias_of: Optional[Control[T]] = None

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name
        if self.alias_of is not None:  # named before: the class body defines it first
            self.__doc__ = (f"Alias of `{self.alias_of.name}`, kept for scripts written for "
                            f"it.\n\n        {self.alias_of.__doc__}")

    @overload
    def __get__(self, source: None, owner: Any = None) -> Control[T]: ...

    @overload
    def __get__(self, source: Kt5241Source, owner: Any = None) -> T: ...

    def __get__(self, source: Optional[Kt5241Source], owner: Any = None) -> Any:
        if source is None:
            return self
        return self.fget(source)

    def __set__(self, source: Kt5241Source, value: T) -> None:
        try:
            checked = self.validator(value, self.values)
        except ValueError as error:
            raise ValueError(f"{self.name}: {error}; nothing was sent") from None
        self.fset(source, checked)

    def alias(self) -> Control[T]:
        """The same property under a name kept for older scripts."""
        other = Control(self.fget, self.fset, self.__doc__ or "", self.validator, self.values)
        other.alias_of = self
        return other


class Kt5241Adapter(Adapter):  # type: ignore[misc]
    """A PyMeasure adapter over a kt5241 handle: write() sends a message
    (verified as the handle's settings are), ask() sends a query and reads
    its answer.  The driver reads only as part of a query, so read() alone
    is not available."""

    def __init__(self, handle: kt5241.Instrument, **kwargs: Any):
        super().__init__(**kwargs)
        self.handle = handle

    def write(self, command: str) -> None:
        self.handle.send(command)

    def ask(self, command: str) -> str:
        return self.handle.query(command)

    def read(self) -> str:
        raise NotImplementedError("the kt5241 driver reads an answer only together with its "
                                  "query: use ask()")

    def __repr__(self) -> str:
        return f"<Kt5241Adapter {self.handle!r}>"


# Getters and setters of the properties below.

def _get_source_voltage(source: Kt5241Source) -> float:
    return source.handle.voltage


def _set_source_voltage(source: Kt5241Source, volts: float) -> None:
    source.handle.voltage = volts


def _get_source_current(source: Kt5241Source) -> float:
    return source.handle.current


def _set_source_current(source: Kt5241Source, amperes: float) -> None:
    source.handle.current = amperes


def _range_in_use(source: Kt5241Source, query: str) -> float:
    answer = source.handle._ask(query)  # the next setting need not read the status first
    try:
        return float(answer)
    except ValueError:
        raise AnswerError("kt5241_receive_scpi",
                          f"the answer {answer!r} to {query} holds no number") from None


def _get_voltage_range(source: Kt5241Source) -> float:
    full_scale = source.handle.voltage_config.range.full_scale
    return _range_in_use(source, "SOUR:VOLT:RANG?") if full_scale is None else full_scale


def _get_current_range(source: Kt5241Source) -> float:
    full_scale = source.handle.current_config.range.full_scale
    return _range_in_use(source, "SOUR:CURR:RANG?") if full_scale is None else full_scale


def _check_compliance_current(amperes: float, voltage_range: VoltageRange) -> None:
    if voltage_range == VoltageRange.R100V and amperes > COMPLIANCE_CURRENT_ON_100V:
        raise ValueError(f"compliance_current: {amperes:g} A is above "
                         f"{COMPLIANCE_CURRENT_ON_100V:g} A, the most on the 100 V range; "
                         "nothing was sent")


def _check_compliance_voltage(volts: float, current_range: CurrentRange) -> None:
    if current_range == CurrentRange.R100MA and volts > COMPLIANCE_VOLTAGE_ON_100MA:
        raise ValueError(f"compliance_voltage: {volts:g} V is above "
                         f"{COMPLIANCE_VOLTAGE_ON_100MA:g} V, the most on the 100 mA range; "
                         "nothing was sent")


def _sense_of(config: kt5241.VoltageConfig) -> Sense:
    if config.sense == Sense.NEITHER:
        raise ValueError("the instrument names neither sense point; set `sense` first; "
                         "nothing was sent")
    return config.sense


def _configure_voltage(source: Kt5241Source, voltage_range: Optional[VoltageRange] = None,
                       amperes: Optional[float] = None, sense: Optional[Sense] = None) -> None:
    """Sends the voltage configuration with the parts given, the others as
    the instrument has them."""
    config = source.handle.voltage_config
    chosen = config.range if voltage_range is None else voltage_range
    limit = config.current_limit if amperes is None else amperes
    _check_compliance_current(limit, chosen)
    source.handle.configure_voltage(chosen, current_limit=limit,
                                    sense=_sense_of(config) if sense is None else sense)


def _configure_current(source: Kt5241Source, current_range: Optional[CurrentRange] = None,
                       volts: Optional[float] = None) -> None:
    config = source.handle.current_config
    chosen = config.range if current_range is None else current_range
    limit = config.voltage_limit if volts is None else volts
    _check_compliance_voltage(limit, chosen)
    source.handle.configure_current(chosen, limit)


def _set_voltage_range_auto(source: Kt5241Source, automatic: bool) -> None:
    config = source.handle.voltage_config
    if automatic:
        _configure_voltage(source, VoltageRange.AUTO)
    elif config.range == VoltageRange.AUTO:
        _configure_voltage(source, full_scale_range(_get_voltage_range(source), VOLTAGE_RANGES))


def _set_current_range_auto(source: Kt5241Source, automatic: bool) -> None:
    config = source.handle.current_config
    if automatic:
        _configure_current(source, CurrentRange.AUTO)
    elif config.range == CurrentRange.AUTO:
        _configure_current(source, full_scale_range(_get_current_range(source), CURRENT_RANGES))


def _ramp_points(start: float, target: float, steps: int) -> List[float]:
    """The levels of a linear ramp after `start`, the last exactly `target`;
    each on the finest step a value goes out in (1e-12 V or A), so that the
    steps sent are the steps listed."""
    if start == target:
        return [target]
    points = [sendable(start + (target - start) * step / steps) for step in range(1, steps)]
    return points + [target]


def _ramp_steps(steps: Any, pause: Any) -> Tuple[int, float]:
    if isinstance(steps, bool) or not isinstance(steps, int) or steps < 1:
        raise ValueError(f"steps must be a whole number of at least 1, not {steps!r}; "
                         "nothing was sent")
    pause = _number(pause)
    if pause < 0:
        raise ValueError(f"pause must not be negative, not {pause!r}; nothing was sent")
    return steps, pause


class Kt5241Source(Instrument):  # type: ignore[misc]
    """The kt5241 DC voltage and current source for PyMeasure procedures,
    with the names of PyMeasure's sources (Keithley 2400, Yokogawa 7651).

    The instrument reports its set-points and measures nothing: every value
    read is what it was told to give.  Values are in volts and amperes.

    Voltage output: `apply_voltage(voltage_range, compliance_current)`,
    `source_voltage`, `source_voltage_range` (a full scale in volts),
    `source_voltage_range_auto`, `compliance_current`, `sense`,
    `ramp_to_voltage(target, steps, pause)`.
    Current output: `apply_current(current_range, compliance_voltage)`,
    `source_current`, `source_current_range` (a full scale in amperes),
    `source_current_range_auto`, `compliance_voltage`,
    `ramp_to_current(target, steps, pause)`.
    The output is the one whose level was set last (the instrument has no
    other switch); `shutdown()` ramps it to zero, and closes the handle the
    source opened.

    Every setting is checked by a validator before anything is sent (a
    ValueError), then verified: kt5241.LimitReached when a limit holds the
    output (the level stands: a sweep into compliance can go on),
    kt5241.InstrumentError when the instrument refused, kt5241.LinkError
    (kt5241.ReplyTimeoutError) when the exchange failed, with the outcome
    unknown.

    Aliases kept for scripts written before: `voltage` (source_voltage),
    `current` (source_current), `voltage_range` (source_voltage_range),
    `current_range` (source_current_range), `current_limit`
    (compliance_current), `voltage_limit` (compliance_voltage).  They
    behave as the names they stand for: the ranges read back as full scales
    in V and A (formerly as enumerations)."""

    shutdown_steps = 10
    """The steps of shutdown()'s ramp to zero."""
    shutdown_pause = 0.02
    """The pause between those steps, in seconds."""

    def __init__(self, adapter: Union[kt5241.Instrument, Kt5241Adapter],
                 name: str = "kt5241 DC voltage and current source", **kwargs: Any):
        if isinstance(adapter, kt5241.Instrument):
            adapter = Kt5241Adapter(adapter)
        if not isinstance(adapter, Kt5241Adapter):
            raise TypeError("Kt5241Source needs a kt5241 handle (kt5241.open_gpib, "
                            "kt5241.open_serial) or a Kt5241Adapter, not "
                            f"{type(adapter).__name__}; or use Kt5241Source.open_gpib or "
                            "open_serial")
        super().__init__(adapter, name, includeSCPI=False, **kwargs)
        self._owns_handle = False

    @classmethod
    def open_gpib(cls, address: int, reset: bool = False, verify: bool = True,
                  **kwargs: Any) -> Kt5241Source:
        """Opens the instrument at a GPIB address; shutdown() closes it.
        Raises as kt5241.open_gpib does."""
        source = cls(kt5241.open_gpib(address, reset=reset, verify=verify), **kwargs)
        source._owns_handle = True
        return source

    @classmethod
    def open_serial(cls, com_port: int = 1, baud_rate: int = 9600, timeout: float = 1.0,
                    block_check: bool = True, group: int = 1, user: int = 2,
                    reset: bool = False, verify: bool = True,
                    **kwargs: Any) -> Kt5241Source:
        """Opens the instrument on a COM port (kt5241.open_serial's
        defaults); shutdown() closes it.  Raises as kt5241.open_serial does."""
        source = cls(kt5241.open_serial(com_port, baud_rate=baud_rate, timeout=timeout,
                                        block_check=block_check, group=group, user=user,
                                        reset=reset, verify=verify), **kwargs)
        source._owns_handle = True
        return source

    @property
    def handle(self) -> kt5241.Instrument:
        """The kt5241 handle that this instrument talks through."""
        handle: kt5241.Instrument = self.adapter.handle
        return handle

    def __enter__(self) -> Kt5241Source:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.shutdown()

    @property
    def id(self) -> str:
        """The identification ("*IDN?"), asked now.  Raises
        kt5241.AnswerCutError for one longer than the driver delivers."""
        return self.handle.query("*IDN?").strip()

    # Voltage output

    source_voltage = Control(
        _get_source_voltage, _set_source_voltage,
        """The output voltage set-point in volts (-100 to 100; the range in
        use may allow less), as the instrument reports it: it does not
        measure.  Setting it makes the output a voltage output.  Raises
        kt5241.LimitReached when the current limit holds the output (the
        level stands), kt5241.InstrumentError when the instrument refused
        it (outside the range in use).""",
        strict_range, VOLTAGE_LEVELS)

    source_voltage_range = Control(
        _get_voltage_range, lambda source, chosen: _configure_voltage(source, chosen),
        """The voltage range as its full scale in volts (0.01, 0.1, 1, 10,
        100).  Setting a value chooses the smallest range that holds it and
        ends automatic ranging (as PyMeasure's sources do); "auto" or a
        kt5241.VoltageRange are taken too.  While the range is automatic,
        reading gives the full scale in use.""",
        full_scale_range, VOLTAGE_RANGES)

    source_voltage_range_auto = Control(
        lambda source: source.handle.voltage_config.range == VoltageRange.AUTO,
        _set_voltage_range_auto,
        """Whether the voltage range is chosen automatically.  False keeps
        the range in use as a fixed one.""",
        flag)

    compliance_current = Control(
        lambda source: source.handle.voltage_config.current_limit,
        lambda source, amperes: _configure_voltage(source, amperes=amperes),
        """The current limit of voltage output in amperes (above 0.1 mA, to
        0.2 A; 0.02 A on the 100 V range).  Raises kt5241.LimitReached when
        the output is at the new limit now.""",
        strict_range, COMPLIANCE_CURRENTS)

    sense = Control(
        lambda source: source.handle.voltage_config.sense,
        lambda source, sense: _configure_voltage(source, sense=sense),
        """The sense point of voltage output, a kt5241.Sense (INTERNAL,
        EXTERNAL; NEITHER when the instrument names neither); "internal" and
        "external" are taken too.""",
        sense_point)

    # Current output

    source_current = Control(
        _get_source_current, _set_source_current,
        """The output current set-point in amperes (-0.1 to 0.1; the range
        in use may allow less), as the instrument reports it: it does not
        measure.  Setting it makes the output a current output.  Raises
        kt5241.LimitReached when the voltage limit holds the output (the
        level stands), kt5241.InstrumentError when the instrument refused
        it.""",
        strict_range, CURRENT_LEVELS)

    source_current_range = Control(
        _get_current_range, lambda source, chosen: _configure_current(source, chosen),
        """The current range as its full scale in amperes (0.001, 0.01,
        0.1).  Setting a value chooses the smallest range that holds it and
        ends automatic ranging; "auto" or a kt5241.CurrentRange are taken
        too.  While the range is automatic, reading gives the full scale in
        use.""",
        full_scale_range, CURRENT_RANGES)

    source_current_range_auto = Control(
        lambda source: source.handle.current_config.range == CurrentRange.AUTO,
        _set_current_range_auto,
        """Whether the current range is chosen automatically.  False keeps
        the range in use as a fixed one.""",
        flag)

    compliance_voltage = Control(
        lambda source: source.handle.current_config.voltage_limit,
        lambda source, volts: _configure_current(source, volts=volts),
        """The voltage limit of current output in volts (above 0.1 V, to
        180 V; 20 V on the 100 mA range).  Raises kt5241.LimitReached when
        the output is at the new limit now.""",
        strict_range, COMPLIANCE_VOLTAGES)

    # The names of earlier versions.
    voltage = source_voltage.alias()
    current = source_current.alias()
    voltage_range = source_voltage_range.alias()
    current_range = source_current_range.alias()
    current_limit = compliance_current.alias()
    voltage_limit = compliance_voltage.alias()

    # PyMeasure's methods

    def apply_voltage(self, voltage_range: Optional[float] = None,
                      compliance_current: float = 0.1) -> None:
        """Configures voltage output: the range that holds `voltage_range`
        (a full scale in volts; None: automatic) and the current limit
        `compliance_current` in amperes; the sense point stays.  The output
        becomes a voltage output at the next source_voltage (or
        ramp_to_voltage): the instrument takes its output from the last level
        set.

        Raises ValueError before anything is sent for a range above 100 V or
        a limit outside its interval (at most 0.02 A on the 100 V range);
        kt5241.LimitReached when the output is at the new limit now;
        kt5241.InstrumentError when the instrument refused."""
        log.info("%s is sourcing voltage.", self.name)
        chosen = (VoltageRange.AUTO if voltage_range is None else
                  full_scale_range(voltage_range, VOLTAGE_RANGES))
        amperes = strict_range(compliance_current, COMPLIANCE_CURRENTS)
        _check_compliance_current(amperes, chosen)
        _configure_voltage(self, chosen, amperes)

    def apply_current(self, current_range: Optional[float] = None,
                      compliance_voltage: float = 1.0) -> None:
        """Configures current output: the range that holds `current_range`
        (a full scale in amperes; None: automatic) and the voltage limit
        `compliance_voltage` in volts.  The output becomes a current output
        at the next source_current (or ramp_to_current).

        Raises ValueError before anything is sent for a range above 0.1 A
        or a limit outside its interval (at most 20 V on the 100 mA range);
        kt5241.LimitReached, kt5241.InstrumentError as apply_voltage."""
        log.info("%s is sourcing current.", self.name)
        chosen = (CurrentRange.AUTO if current_range is None else
                  full_scale_range(current_range, CURRENT_RANGES))
        volts = strict_range(compliance_voltage, COMPLIANCE_VOLTAGES)
        _check_compliance_voltage(volts, chosen)
        _configure_current(self, chosen, volts)

    def ramp_to_voltage(self, target_voltage: float, steps: int = 30,
                        pause: float = 20e-3) -> None:
        """Ramps the voltage set-point from where it is to `target_voltage`
        (volts) in `steps` linear steps, `pause` seconds apart, and leaves a
        voltage output at the target (one setting when it is there already).

        Raises ValueError before anything is sent for a target outside
        -100 to 100 V or bad steps; a step's kt5241.LimitReached or
        kt5241.InstrumentError stops the ramp at that step."""
        self._ramp(type(self).source_voltage, target_voltage, steps, pause)

    def ramp_to_current(self, target_current: float, steps: int = 30,
                        pause: float = 20e-3) -> None:
        """Ramps the current set-point to `target_current` (amperes) as
        ramp_to_voltage does for the voltage."""
        self._ramp(type(self).source_current, target_current, steps, pause)

    def _ramp(self, control: Control[float], target: float, steps: int, pause: float) -> None:
        try:
            target = control.validator(target, control.values)
        except ValueError as error:
            raise ValueError(f"{control.name}: {error}; nothing was sent") from None
        steps, pause = _ramp_steps(steps, pause)
        points = _ramp_points(control.fget(self), target, steps)
        for number, level in enumerate(points):
            if number:
                time.sleep(pause)
            control.fset(self, level)

    # System

    @property
    def status(self) -> Status:
        """The event status and questionable condition (kt5241.Status);
        reading clears the event status."""
        return self.handle.status

    @property
    def next_error(self) -> Tuple[int, str]:
        """One entry of the error queue as (code, message)."""
        return self.handle.next_error()

    def errors(self) -> List[Tuple[int, str]]:
        """The error queue's entries as (code, message), until it is empty."""
        return self.handle.errors()

    def check_errors(self) -> None:
        """Reads the error queue; raises kt5241.InstrumentError when it held
        any entry."""
        self.handle.check_errors()

    def lock_keys(self, locked: bool = True) -> None:
        """Locks or unlocks the front panel keys."""
        self.handle.lock_keys(locked)

    def shutdown(self, close: Optional[bool] = None) -> None:
        """Ramps the output to zero (the output the latest level set made,
        the voltage when none is known) in `shutdown_steps` steps
        `shutdown_pause` seconds apart, then closes the handle if this
        instrument opened it (or as `close` says).  Closing happens even
        when the ramp fails, which then raises."""
        handle = self.handle
        close = self._owns_handle if close is None else close
        log.info("Shutting down %s.", self.name)
        try:
            if not (self.isShutdown and handle.closed):
                if handle.output == "current":
                    self.ramp_to_current(0.0, self.shutdown_steps, self.shutdown_pause)
                else:
                    self.ramp_to_voltage(0.0, self.shutdown_steps, self.shutdown_pause)
        finally:
            if close:
                handle.close()
            super().shutdown()
