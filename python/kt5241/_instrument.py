"""Instruments: the handles that open_gpib and open_serial return, the
enumerations and records of their settings, and the bookkeeping that keeps a
handle from reaching any instrument but its own."""

from __future__ import annotations

import ctypes
import enum
import functools
import threading
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Set, Tuple, TypeVar, Union, cast

from . import _driver
from ._codes import StatusCode
from ._driver import answer_buffer, answer_text, c_double, c_flag, c_int, c_text, status_of
from ._errors import (ANSWER_CUT, INSTRUMENT_VERDICTS, LIMITS, AnswerCutError, ArgumentError,
                      InstrumentClosedError, InstrumentError, InterfaceChangedError,
                      LimitReached, NotReachableError, error_for)
from ._interrupts import Interrupted, guarded
from ._policy import (EVENT_STATUS_BITS, MOST_ERROR_ENTRIES, QUESTIONABLE_BITS, driver_value,
                      parse_error_entry, register_value, scaled, setting_verdict, unit_power,
                      words)

GPIB = 0
SERIAL = 1
_LINK_NAMES = {GPIB: "GPIB", SERIAL: "the serial line"}

F = TypeVar("F", bound=Callable[..., Any])


class VoltageRange(enum.IntEnum):
    """Voltage output ranges; `full_scale` in volts."""

    AUTO = 0
    R10MV = 1
    R100MV = 2
    R1V = 3
    R10V = 4
    R100V = 5

    @property
    def full_scale(self) -> Optional[float]:
        """The full scale in volts (10.0 for R10V); None for AUTO."""
        return (None, 0.01, 0.1, 1.0, 10.0, 100.0)[self.value]


class CurrentRange(enum.IntEnum):
    """Current output ranges; `full_scale` in amperes."""

    AUTO = 0
    R1MA = 1
    R10MA = 2
    R100MA = 3

    @property
    def full_scale(self) -> Optional[float]:
        """The full scale in amperes (0.01 for R10MA); None for AUTO."""
        return (None, 0.001, 0.01, 0.1)[self.value]


class Sense(enum.IntEnum):
    """Sense point of voltage output; NEITHER only comes back from a read."""

    NEITHER = -1
    INTERNAL = 0
    EXTERNAL = 1


class VoltageUnit(enum.IntEnum):
    """Unit of a voltage setting."""

    UV = 0
    MV = 1
    V = 2


class CurrentUnit(enum.IntEnum):
    """Unit of a current setting."""

    UA = 0
    MA = 1


@dataclass(frozen=True)
class VoltageConfig:
    """Voltage output configuration as the instrument reports it;
    `current_limit` in amperes, `current_limit_mA` in milliamperes."""

    range: VoltageRange
    current_limit_mA: float
    sense: Sense

    @property
    def current_limit(self) -> float:
        """The current limit in amperes."""
        return scaled(self.current_limit_mA, -3)


@dataclass(frozen=True)
class CurrentConfig:
    """Current output configuration as the instrument reports it;
    `voltage_limit` (and `voltage_limit_V`) in volts."""

    range: CurrentRange
    voltage_limit_V: float

    @property
    def voltage_limit(self) -> float:
        """The voltage limit in volts."""
        return self.voltage_limit_V


@dataclass(frozen=True)
class Status:
    """The instrument's event status ("*ESR?", cleared by reading it) and
    questionable condition ("STAT:QUES:COND?"), with their bits in words."""

    event_status: int
    questionable_condition: int

    @property
    def events(self) -> Tuple[str, ...]:
        """The event status bits that are set, e.g. ("execution error",)."""
        return words(self.event_status, EVENT_STATUS_BITS)

    @property
    def conditions(self) -> Tuple[str, ...]:
        """The questionable condition bits that are set, e.g.
        ("limit reached on current",)."""
        return words(self.questionable_condition, QUESTIONABLE_BITS)

    def __str__(self) -> str:
        events = ", ".join(self.events) or "none"
        conditions = ", ".join(self.conditions) or "none"
        return (f"event status {self.event_status}: {events}; "
                f"questionable condition {self.questionable_condition}: {conditions}")


# Units: a number without a unit is in volts or amperes; a unit text or a
# VoltageUnit/CurrentUnit, or a name ending in the unit (current_mA,
# current_limit_mA), asks for another.

Unit = Union[str, int]
_VOLTAGE_UNITS = [(0, VoltageUnit.V), (-3, VoltageUnit.MV), (-6, VoltageUnit.UV)]
_CURRENT_UNITS = [(-3, CurrentUnit.MA), (-6, CurrentUnit.UA)]


def _setting_value(name: str, value: Any, unit: Unit, symbol: str,
                   units: Sequence[Tuple[int, Any]]) -> Tuple[float, int, int]:
    """(number, unit index, power of ten of that unit) for the driver."""
    if isinstance(unit, str):
        number, index = driver_value(name, value, unit_power(unit, symbol), units)
    else:
        index = c_int("unit", unit)
        for power, known in units:
            if index == known:
                number, index = driver_value(name, value, power, units)
                break
        else:  # the driver names the unit it does not know
            return c_double(name, value), index, 0
    return number, index, next(power for power, known in units if known == index)


def _unit_required(method: F) -> F:
    """set_current took milliamperes when no unit was given; a silent change
    to amperes would be a factor of 1000, so a call without a unit is
    refused with what changed."""

    @functools.wraps(method)
    def run(self: Any, *args: Any, **kwargs: Any) -> Any:
        if len(args) < 2 and "unit" not in kwargs:
            value = args[0] if args else kwargs.get("value")
            raise TypeError(
                f"set_current({value!r}) needs its unit: without one it used to mean "
                f"milliamperes, while every other number of this package is in amperes; "
                f"write set_current({value!r}, \"mA\"), or set `current` in amperes; "
                "nothing was sent")
        return method(self, *args, **kwargs)

    return cast(F, run)


def _limit_by_name(method: F) -> F:
    """configure_voltage took its current limit in milliamperes as its second
    argument; it now takes it by name, in amperes or with _mA, and a number
    in the old place is refused with what changed."""

    @functools.wraps(method)
    def run(self: Any, voltage_range: Any = None, *positional: Any, **kwargs: Any) -> Any:
        if positional:
            old = positional[0]
            hint = f"current_limit_mA={old!r}"
            if isinstance(old, (int, float)) and not isinstance(old, bool):
                hint = f"current_limit={scaled(old, -3)!r} (amperes) or {hint}"
            raise TypeError(
                "configure_voltage takes its current limit by name, since a number in its "
                f"place used to mean milliamperes: for {old!r} mA write {hint}; sense= and "
                "verify= go by name too; nothing was sent")
        return method(self, voltage_range, **kwargs)

    return cast(F, run)


def _one_limit(function: str, si_name: str, si_value: Optional[float], unit_name: str,
               unit_value: Optional[float], power: int) -> Tuple[float, bool]:
    """(the limit in the driver's unit, whether it was given in SI)."""
    if (si_value is None) == (unit_value is None):
        raise TypeError(f"{function} needs its limit once: {si_name}= or {unit_name}=")
    if si_value is not None:
        return scaled(c_double(si_name, si_value), power), True
    return c_double(unit_name, unit_value), False


# Connections: what the package knows of each instrument it opened.  Every
# handle of one instrument shares its connection, so that closing one closes
# them all.


class _Connection:
    def __init__(self, interface: int, instrument_id: int, place: Optional[Tuple[Any, ...]],
                 identification: str):
        self.interface = interface
        self.instrument_id = instrument_id
        # ("gpib", address) or ("serial", port, group, user); None for a
        # handle made by hand for a number that the package did not open.
        self.place = place
        self.identification = identification
        self.closed: Optional[str] = None  # why, once it is closed
        self.output: Optional[str] = None  # the output the latest level set made
        self.interrupted: Optional[Interrupted] = None

    def describe(self) -> str:
        if self.place is None:
            return f"instrument {self.instrument_id} (not opened by this package)"
        return describe_place(self.place)


def describe_place(place: Tuple[Any, ...]) -> str:
    if place[0] == "gpib":
        return f"the instrument at GPIB address {place[1]}"
    return f"the instrument at group {place[2]}, user {place[3]} on COM{place[1]}"


# The package's view of the driver-wide state.  One lock makes a check and
# the calls that follow it one step for the other threads.
_lock = threading.RLock()
_interface: Optional[int] = None  # the interface of the latest opening
_connections: Dict[Tuple[int, int], _Connection] = {}
# Instruments closed while the driver was on the other interface: the driver
# closes in the table of its current interface, so they are released at the
# next opening on their own.
_deferred_closes: Dict[int, Set[int]] = {GPIB: set(), SERIAL: set()}


def _slot_unchanged(status: int) -> bool:
    """Whether a failed opening left every slot as it was: an argument test,
    no free slot, a null pointer.  Any later failure may have released the
    slot of the instrument at the same addresses."""
    return -7 <= status <= -1 or status in (220, 238)


def _run_deferred_closes(interface: int, kept: Optional[int]) -> None:
    for instrument_id in sorted(_deferred_closes[interface]):
        if instrument_id != kept:  # an opening of the same instrument took it over
            status_of("kt5241_close", instrument_id)
    _deferred_closes[interface].clear()


def _slot_key(place: Tuple[Any, ...]) -> Tuple[Any, ...]:
    """What the driver looks a slot up by: the GPIB address, or the serial
    group and user address (on whatever port)."""
    return place[1:2] if place[0] == "gpib" else place[2:4]


def _open(interface: int, function: str, arguments: Sequence[Any],
          identification: "ctypes.Array[ctypes.c_char]", instrument_id: ctypes.c_int,
          place: Tuple[Any, ...], reset: bool) -> _Connection:
    """Calls an initialisation and returns the connection of the instrument
    it opened."""
    global _interface
    with _lock:
        status = status_of(function, *arguments)
        _interface = interface  # the driver switches even when the call fails
        if status != 0:
            if not _slot_unchanged(status):
                _release_lost_slot(interface, place, status)
            _run_deferred_closes(interface, None)
            raise error_for(status, function)
        _run_deferred_closes(interface, instrument_id.value)
        key = (interface, instrument_id.value)
        connection = _connections.get(key)
        if connection is None or connection.place != place:
            if connection is not None:
                connection.closed = f"its slot now holds {describe_place(place)}"
            connection = _Connection(interface, instrument_id.value, place, "")
            _connections[key] = connection
        connection.identification = answer_text(identification)
        if reset:
            connection.output = "voltage"  # as *RST leaves it
        return connection


def _release_lost_slot(interface: int, place: Tuple[Any, ...], status: int) -> None:
    """After a failed opening the driver may have released the slot of an
    open instrument at the same addresses: it is closed, for certain."""
    for key, connection in list(_connections.items()):
        if (key[0] == interface and connection.place is not None
                and _slot_key(connection.place) == _slot_key(place)):
            connection.closed = f"a failed opening of it (status {status}) released its slot"
            del _connections[key]
            status_of("kt5241_close", connection.instrument_id)  # released, if it was not


class Instrument:
    """An open instrument: what open_gpib and open_serial return.  Use it as
    a context manager, or call close().

    Values are in volts and amperes wherever no unit is named: `voltage`,
    `current`, `current_limit=`; a unit text ("mV", "uA"), a VoltageUnit or
    CurrentUnit, or a name ending in the unit (`current_mA`,
    `current_limit_mA=`) asks for the driver's own units.

    A handle reaches only its own instrument: while the driver is on the
    other interface (see the module's docstring) or once the instrument is
    closed, every call raises NotReachableError and sends nothing.

    Settings are verified (see `verify`): after one, the handle reads the
    instrument's event status and, when it reports an error, its error
    queue, and raises LimitReached (the level stands, held by a limit) or
    InstrumentError (refused) with the instrument's words.

    Every call can raise, besides what its docstring names: ArgumentError
    or ValueError/TypeError for an argument (nothing sent), LinkError (the
    exchange failed; ReplyTimeoutError when no reply came in time),
    NotReachableError (not this handle's instrument now).  Ctrl-C during a
    call takes effect when the call has finished: Interrupted (a
    KeyboardInterrupt) then says how it ended, and `interrupted` keeps it."""

    def __init__(self, instrument_id: int, interface: int, identification: str = "",
                 verify: bool = True):
        """A handle of instrument `instrument_id` of `interface`: the
        package's own when it opened it, else a handle for a number opened
        through the C API in this process.  open_gpib and open_serial are
        the usual way."""
        with _lock:
            connection = _connections.get((interface, instrument_id))
            if connection is None:
                connection = _Connection(interface, instrument_id, None, identification)
        self._connection = connection
        self.verify = verify

    @classmethod
    def _of(cls, connection: _Connection, verify: bool) -> "Instrument":
        handle = cls.__new__(cls)
        handle._connection = connection
        handle.verify = verify
        return handle

    @property
    def id(self) -> int:
        """The driver's number of the instrument (its instrumentID)."""
        return self._connection.instrument_id

    @property
    def interface(self) -> int:
        """GPIB or SERIAL."""
        return self._connection.interface

    @property
    def identification(self) -> str:
        """The "*IDN?" answer read when the instrument was opened."""
        return self._connection.identification

    @property
    def closed(self) -> bool:
        return self._connection.closed is not None

    @property
    def output(self) -> Optional[str]:
        """"voltage" or "current": the output that the latest level set
        through the package made (the instrument's output follows the last
        level set), or after an opening with reset; None when not known."""
        return self._connection.output

    @property
    def interrupted(self) -> Optional[Interrupted]:
        """The latest Ctrl-C that came during a call to this instrument, with
        how that call ended (Interrupted.outcome); None if none came."""
        return self._connection.interrupted

    def __repr__(self) -> str:
        connection = self._connection
        text = f"<kt5241.Instrument {connection.instrument_id}: {connection.describe()}"
        if connection.identification:
            text += f", {connection.identification!r}"
        if connection.closed is not None:
            text += ", closed"
        elif _interface is not None and _interface != connection.interface:
            text += f", not reachable while the driver is on {_LINK_NAMES[_interface]}"
        return text + ">"

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def _check(self, function: str) -> None:
        """Refuses a call that would not reach this instrument."""
        connection = self._connection
        if connection.closed is not None:
            raise InstrumentClosedError(
                function, f"{connection.describe()} was closed ({connection.closed}); "
                          "nothing was sent")
        if _interface is not None and _interface != connection.interface:
            here, now = _LINK_NAMES[connection.interface], _LINK_NAMES[_interface]
            raise InterfaceChangedError(
                function, f"{connection.describe()} is on {here}, but the driver now reaches "
                          f"every instrument over {now} (the latest opening); opening an "
                          f"instrument on {here} makes it reachable again; nothing was sent")

    def _verifies(self, verify: Optional[bool]) -> bool:
        return self.verify if verify is None else verify

    @guarded("close")
    def close(self) -> None:
        """Closes the instrument, for every handle of it; closing it again
        does nothing.

        The driver closes in the table of its current interface; while that
        is the other one, the instrument is closed here at once and released
        in the driver at the next opening on its own interface.

        Raises ArgumentError or NotReachableError (232) for a handle made
        by hand for a number the driver has not open."""
        with _lock:
            connection = self._connection
            if connection.closed is not None:
                return
            connection.closed = "closed by close()"
            key = (connection.interface, connection.instrument_id)
            if _connections.get(key) is connection:
                del _connections[key]
            if _interface is not None and _interface != connection.interface:
                _deferred_closes[connection.interface].add(connection.instrument_id)
                return
            _driver.call("kt5241_close", c_int("instrument_id", connection.instrument_id))

    # Verification

    def _read_register(self, query: str) -> int:
        return register_value(query, self._query(c_text(query)))

    def _read_errors(self) -> List[Tuple[int, str]]:
        errors = []
        for _ in range(MOST_ERROR_ENTRIES):
            try:
                entry = self._system_error()
            except AnswerCutError as cut:  # the code stands at the start
                code, message = parse_error_entry(cut.answer)
                errors.append((code, message.lstrip('"') + "..."))
                continue
            code, message = parse_error_entry(entry)
            if code == 0:
                break
            errors.append((code, message))
        return errors

    def _level(self, output: str) -> Optional[float]:
        """The set-point of an output in V or A, for a LimitReached; None
        when it cannot be read."""
        value = ctypes.c_double()
        function = "kt5241_get_volt_value" if output == "voltage" else "kt5241_get_curr_value"
        if status_of(function, c_int("instrument_id", self.id), ctypes.byref(value)) != 0:
            return None
        return value.value if output == "voltage" else scaled(value.value, -3)

    def _instrument_error(self, status: int, function: str, errors: List[Tuple[int, str]],
                          event_status: Optional[int], condition: Optional[int],
                          sent: Optional[Tuple[str, float, int]]) -> InstrumentError:
        """The exception of a verdict; `sent` is the (quantity, number,
        power of ten of its unit) of a value just set."""
        if status not in LIMITS:
            return InstrumentError(status, function, errors, event_status, condition)
        # A voltage output is held by its current limit, a current output by
        # its voltage limit.
        output = "voltage" if status == StatusCode.ERR_CURRENT else "current"
        if sent is not None and sent[0] == output:
            level: Optional[float] = scaled(sent[1], sent[2])
        else:
            level = self._level(output)
        return LimitReached(status, function, errors, event_status, condition, output, level)

    def _verify_setting(self, function: str, verify: Optional[bool],
                        sent: Optional[Tuple[str, float, int]] = None) -> None:
        """Asks the instrument whether it carried out the setting just sent."""
        if not self._verifies(verify):
            return
        event_status = self._read_register("*ESR?")
        status, condition = setting_verdict(
            event_status, lambda: self._read_register("STAT:QUES:COND?"))
        if status == StatusCode.SUCCESS:
            return
        raise self._instrument_error(status, function, self._read_errors(), event_status,
                                     condition, sent)

    def _set_value(self, function: str, quantity: str, number: float, unit: int, power: int,
                   verify: Optional[bool]) -> None:
        with _lock:
            self._check(function)
            connection = self._connection
            status = status_of(function, c_int("instrument_id", self.id), number, unit)
            if status in INSTRUMENT_VERDICTS:
                # The driver's own check (GPIB; serial after a refused select).
                if status != StatusCode.ERR_EXECUTION:
                    connection.output = quantity
                errors = self._read_errors() if self._verifies(verify) else []
                raise self._instrument_error(status, function, errors, None, None,
                                             (quantity, number, power))
            if status != 0:
                if status == StatusCode.ERR_READ:  # it may have arrived
                    connection.output = quantity
                raise error_for(status, function)
            before, connection.output = connection.output, quantity
            if self.interface == SERIAL:
                try:
                    self._verify_setting(function, verify, (quantity, number, power))
                except InstrumentError as error:
                    if not isinstance(error, LimitReached):  # refused: nothing changed
                        connection.output = before
                    raise

    def _read(self, function: str, *outputs: Any) -> None:
        """Calls a getter of this instrument, which fills `outputs`."""
        with _lock:
            self._check(function)
            _driver.call(function, c_int("instrument_id", self.id),
                         *(ctypes.byref(output) for output in outputs))

    def _setting(self, function: str, verify: Optional[bool], *arguments: Any) -> None:
        with _lock:
            self._check(function)
            _driver.call(function, c_int("instrument_id", self.id), *arguments)
            self._verify_setting(function, verify)

    # Configure

    @guarded("setting")
    @_limit_by_name
    def configure_voltage(self, voltage_range: VoltageRange, *,
                          current_limit: Optional[float] = None,
                          current_limit_mA: Optional[float] = None,
                          sense: Sense = Sense.INTERNAL, verify: Optional[bool] = None) -> None:
        """Voltage output: range, current limit and sense point.  Give the
        limit once, by name: `current_limit` in amperes or `current_limit_mA`
        in milliamperes (0.1 mA, exclusive, to 200 mA; 20 mA on the 100 V
        range).

        Raises ArgumentError for a range, sense or limit out of range
        (nothing sent), TypeError for a limit given positionally (it used to
        be milliamperes) or not once, LimitReached when the output is at a
        limit now, InstrumentError when the instrument refused."""
        limit_mA, in_si = _one_limit("configure_voltage", "current_limit", current_limit,
                                     "current_limit_mA", current_limit_mA, 3)
        arguments = (c_int("voltage_range", voltage_range), limit_mA, c_int("sense", sense))
        try:
            self._setting("kt5241_set_volt_config", verify, *arguments)
        except ArgumentError as error:
            if error.argument == "currentLimitmA" and in_si:
                raise ArgumentError(error.status, error.function,
                                    f"{error.text}: current_limit={current_limit!r} A is "
                                    f"{limit_mA:g} mA") from None
            raise

    @property
    @guarded("read")
    def voltage_config(self) -> VoltageConfig:
        """The voltage output configuration, read from the instrument."""
        rng, limit, sense = ctypes.c_int(), ctypes.c_double(), ctypes.c_int()
        self._read("kt5241_get_volt_config", rng, limit, sense)
        return VoltageConfig(VoltageRange(rng.value), limit.value, Sense(sense.value))

    @guarded("setting")
    def configure_current(self, current_range: CurrentRange,
                          voltage_limit: Optional[float] = None,
                          verify: Optional[bool] = None, *,
                          voltage_limit_V: Optional[float] = None) -> None:
        """Current output: range and voltage limit in volts (0.1 V,
        exclusive, to 180 V; 20 V on the 100 mA range), as `voltage_limit`
        or `voltage_limit_V`.

        Raises ArgumentError for a range or limit out of range (nothing
        sent), LimitReached when the output is at a limit now,
        InstrumentError when the instrument refused."""
        limit_V, _ = _one_limit("configure_current", "voltage_limit", voltage_limit,
                                "voltage_limit_V", voltage_limit_V, 0)
        self._setting("kt5241_set_curr_config", verify, c_int("current_range", current_range),
                      limit_V)

    @property
    @guarded("read")
    def current_config(self) -> CurrentConfig:
        """The current output configuration, read from the instrument."""
        rng, limit = ctypes.c_int(), ctypes.c_double()
        self._read("kt5241_get_curr_config", rng, limit)
        return CurrentConfig(CurrentRange(rng.value), limit.value)

    # Output values

    @guarded("setting")
    def set_voltage(self, value: float, unit: Unit = VoltageUnit.V,
                    verify: Optional[bool] = None) -> None:
        """Sets the output voltage and makes the output a voltage output;
        `value` in volts, or in `unit`: a VoltageUnit or "V", "mV", "uV".

        Raises LimitReached (310, 311) when the output runs into a limit:
        the level stands; InstrumentError (312) when the instrument refused
        the value (outside the range in use); ValueError for a unit that is
        not a voltage's or a value that is not finite."""
        number, index, power = _setting_value("value", value, unit, "V", _VOLTAGE_UNITS)
        self._set_value("kt5241_set_volt_value", "voltage", number, index, power, verify)

    @property
    @guarded("read")
    def voltage(self) -> float:
        """The output voltage set-point in volts, as the instrument reports
        it (it does not measure); setting it sets the output voltage, as
        set_voltage does."""
        value = ctypes.c_double()
        self._read("kt5241_get_volt_value", value)
        return value.value

    @voltage.setter
    def voltage(self, volts: float) -> None:
        self.set_voltage(volts, "V")

    @guarded("setting")
    @_unit_required
    def set_current(self, value: float, unit: Unit, verify: Optional[bool] = None) -> None:
        """Sets the output current and makes the output a current output;
        `value` in `unit`: a CurrentUnit or "A", "mA", "uA".  The unit is
        required (it used to be milliamperes when left out); `current` takes
        amperes.

        Raises TypeError without a unit, otherwise as set_voltage does."""
        number, index, power = _setting_value("value", value, unit, "A", _CURRENT_UNITS)
        self._set_value("kt5241_set_curr_value", "current", number, index, power, verify)

    @property
    @guarded("read")
    def current_mA(self) -> float:
        """The output current set-point in milliamperes."""
        value = ctypes.c_double()
        self._read("kt5241_get_curr_value", value)
        return value.value

    @property
    def current(self) -> float:
        """The output current set-point in amperes, as the instrument reports
        it (it does not measure); setting it sets the output current."""
        return scaled(self.current_mA, -3)

    @current.setter
    def current(self, amperes: float) -> None:
        self.set_current(amperes, "A")

    # System

    def _system_error(self) -> str:
        buffer = answer_buffer()
        status = status_of("kt5241_system_error", c_int("instrument_id", self.id), buffer)
        if status == ANSWER_CUT:
            raise AnswerCutError("kt5241_system_error", answer_text(buffer))
        if status != 0:
            raise error_for(status, "kt5241_system_error")
        return answer_text(buffer)

    @guarded("read")
    def system_error(self) -> str:
        """One entry of the instrument's error queue, as the instrument words
        it: -222,"Data out of range", or 0,"No error".

        Raises AnswerCutError when the entry is longer than the driver
        delivers (its start in .answer)."""
        with _lock:
            self._check("kt5241_system_error")
            return self._system_error()

    @guarded("read")
    def next_error(self) -> Tuple[int, str]:
        """One entry of the error queue as (code, message); (0, "No error")
        when it is empty.

        Raises AnswerError for an entry without a code, AnswerCutError as
        system_error does."""
        return parse_error_entry(self.system_error())

    @guarded("read")
    def errors(self) -> List[Tuple[int, str]]:
        """The error queue's entries as (code, message) pairs, oldest first,
        read until it is empty (at most 32 a call).  A message longer than
        the driver delivers ends in "...".

        Raises AnswerError for an entry without a code."""
        with _lock:
            self._check("kt5241_system_error")
            return self._read_errors()

    @guarded("read")
    def check_errors(self) -> None:
        """Reads the error queue; raises InstrumentError (312) with its
        entries when it held any."""
        errors = self.errors()
        if errors:
            raise InstrumentError(StatusCode.ERR_EXECUTION, "kt5241_system_error", errors)

    @property
    @guarded("read")
    def status(self) -> Status:
        """The event status and the questionable condition.  Reading the
        event status clears it, as "*ESR?" does.

        Raises AnswerError when an answer holds no number."""
        with _lock:
            self._check("kt5241_receive_scpi")
            return Status(self._read_register("*ESR?"), self._read_register("STAT:QUES:COND?"))

    @guarded("setting")
    def lock_keys(self, locked: bool = True, verify: Optional[bool] = None) -> None:
        """Locks (True) or unlocks (False) the front panel keys.

        Raises InstrumentError when the instrument refused."""
        self._setting("kt5241_system_keyboard", verify, c_flag(locked))

    @guarded("setting")
    def send(self, message: str, verify: Optional[bool] = None) -> None:
        """Sends a SCPI message (at most 100 characters, no line feed) and
        verifies it as a setting.

        Raises MessageError (a ValueError) for a message over 100
        characters or with a byte the link reserves, ValueError for a zero
        character or one outside Latin-1 (nothing sent in each case);
        LimitReached or InstrumentError when the instrument reports an
        error after it."""
        self._setting("kt5241_send_scpi", verify, c_text(message))

    def _query(self, text: bytes) -> str:
        buffer = answer_buffer()
        status = status_of("kt5241_receive_scpi", c_int("instrument_id", self.id), text, buffer)
        if status == ANSWER_CUT:
            raise AnswerCutError("kt5241_receive_scpi", answer_text(buffer))
        if status != 0:
            raise error_for(status, "kt5241_receive_scpi")
        return answer_text(buffer)

    @guarded("read")
    def query(self, message: str) -> str:
        """Sends a SCPI query and returns the instrument's answer, without
        its line end.

        Raises AnswerCutError when the answer is longer than the driver
        delivers (over GPIB 99 bytes, over the serial line 97 characters):
        its start is in .answer, and nothing of the rest is returned;
        MessageError and ValueError as send() does; ReplyTimeoutError when
        no answer came."""
        text = c_text(message)
        with _lock:
            self._check("kt5241_receive_scpi")
            return self._query(text)

    @guarded("setting")
    def go_to_local(self) -> None:
        """Returns a GPIB instrument to local operation.

        Raises NotReachableError for a serial instrument (nothing sent),
        LinkError when the return to local failed (234)."""
        with _lock:
            connection = self._connection
            if connection.interface != GPIB:
                raise NotReachableError(
                    "kt5241_local_gpib",
                    f"{connection.describe()} is on the serial line; return to local is for "
                    f"GPIB instruments (it would reach GPIB instrument {self.id}); nothing "
                    "was sent")
            if connection.closed is not None:
                self._check("kt5241_local_gpib")
            # The driver returns a GPIB instrument to local whatever its
            # current interface.
            _driver.call("kt5241_local_gpib", c_int("instrument_id", self.id))


@guarded("open")
def open_gpib(address: int, reset: bool = False, verify: bool = True) -> Instrument:
    """Opens the instrument at a GPIB primary address (0 to 30); `verify`
    is the handle's default for verifying settings.

    Raises ArgumentError for an address out of range, LinkError when no
    instrument answered (230 write, 231 read, 224 device clear),
    Kt5241Error 220 when the GPIB library could not be loaded or no slot is
    free, LibraryError when the driver library cannot be loaded."""
    number = c_int("address", address)
    identification, instrument_id = answer_buffer(), ctypes.c_int()
    connection = _open(GPIB, "kt5241_init_gpib",
                       (number, c_flag(reset), identification, ctypes.byref(instrument_id)),
                       identification, instrument_id, ("gpib", number), reset)
    return Instrument._of(connection, verify)


@guarded("open")
def open_serial(com_port: int = 1, baud_rate: int = 9600, timeout: float = 1.0,
                block_check: bool = True, group: int = 1, user: int = 2,
                reset: bool = False, verify: bool = True) -> Instrument:
    """Opens the instrument at a group and user address (0 to 15 each) on
    COM port 1 to 4, with reads bounded by `timeout` seconds.  The defaults
    are the kt5241 tool's and the simulator's.  The block check setting holds
    for every instrument on the serial line (the driver has one).

    Raises ArgumentError for an argument out of range, PortError when the
    port cannot be opened (-102 no device, -110 held by another program,
    ...), ReplyTimeoutError when no instrument answered (231), LinkError for
    an instrument that kept refusing (300) or ended the exchange (301),
    LibraryError when the driver library cannot be loaded."""
    port = c_int("com_port", com_port)
    group_address, user_address = c_int("group", group), c_int("user", user)
    identification, instrument_id = answer_buffer(), ctypes.c_int()
    arguments = (port, c_int("baud_rate", baud_rate), c_double("timeout", timeout),
                 c_flag(block_check), group_address, user_address, identification,
                 c_flag(reset), ctypes.byref(instrument_id))
    connection = _open(SERIAL, "kt5241_init_serial", arguments, identification, instrument_id,
                       ("serial", port, group_address, user_address), reset)
    return Instrument._of(connection, verify)
