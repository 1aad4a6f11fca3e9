"""Instruments: the handles that open_gpib and open_serial return, the
enumerations and records of their settings, the verdict of a setting, and
the bookkeeping that keeps a handle from reaching any instrument but its
own."""

from __future__ import annotations

import ctypes
import enum
import functools
import sys
import threading
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Set, Tuple, TypeVar, Union, cast

from . import _driver
from ._codes import StatusCode
from ._driver import answer_buffer, answer_text, c_double, c_flag, c_int, c_text, status_of
from ._errors import (ANSWER_CUT, INSTRUMENT_VERDICTS, LIMITS, AnswerCutError, AnswerError,
                      ArgumentError, EarlierErrorsWarning, InstrumentClosedError,
                      InstrumentError, InterfaceChangedError, Kt5241Error, LimitReached,
                      NotReachableError, error_for, nothing_sent)
from ._interrupts import Interrupted, guarded
from ._policy import (APPLIED_AT_LIMIT, CURRENT_UNITS, DEVICE_BITS, ERROR_BITS,
                      EVENT_STATUS_BITS, FAILED, QUESTIONABLE_BITS, QUEUE_BOUND, REFUSAL_BITS,
                      REFUSED, UNKNOWN, VERDICT_WORDS, VOLTAGE_UNITS, condition_of_limit,
                      driver_value, limit_of, parse_error_entry, refuses, register_value, scaled,
                      unit_power, words)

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


Entry = Tuple[int, str]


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


@dataclass(frozen=True)
class EarlierErrors:
    """What the instrument's status held before a setting, read first
    because something since the last reading could have left an event (the
    instrument was just opened, an unverified call, a query, a failed call).
    Whatever it holds is never that setting's: an unverified "FOO" leaves a
    command error that the next setting finds here, not in its verdict.

    `event_status` is "*ESR?" as read (None when only the queue was read),
    `errors` the error queue's entries as (code, message), oldest first.
    It is true when it holds an error."""

    event_status: Optional[int]
    errors: Tuple[Entry, ...] = ()

    @property
    def events(self) -> Tuple[str, ...]:
        """The event status bits that were set, in words."""
        return words(self.event_status or 0, EVENT_STATUS_BITS)

    def __bool__(self) -> bool:
        return bool(self.errors) or bool((self.event_status or 0) & ERROR_BITS)

    def __str__(self) -> str:
        parts = []
        if self.event_status is not None:
            parts.append(f"event status {self.event_status}: " + (", ".join(self.events) or "none"))
        if self.errors:
            parts.append("; ".join(f'{code},"{message}"' for code, message in self.errors))
        return "; ".join(parts) or "no errors"


@dataclass
class _QueueReading:
    """The error queue as read: its entries, whether it came to its end
    (code 0), and the failure that ended the reading early."""

    errors: List[Entry] = field(default_factory=list)
    complete: bool = False
    failure: Optional[Kt5241Error] = None


# Units: a number without a unit is in volts or amperes; a unit text or a
# VoltageUnit/CurrentUnit, or a name ending in the unit (current_mA,
# current_limit_mA), asks for another.

Unit = Union[str, int]
# The client's units, coarsest first: (power of ten, the driver's index).
_VOLTAGE_UNITS = [(power, VoltageUnit(index)) for power, index in VOLTAGE_UNITS]
_CURRENT_UNITS = [(power, CurrentUnit(index)) for power, index in CURRENT_UNITS]


def _setting_value(name: str, value: Any, unit: Unit, symbol: str,
                   units: Sequence[Tuple[int, int]]) -> Tuple[float, int, int]:
    """(number, unit index, power of ten of that unit) for the driver: the
    unit that carries the value exactly (see _policy)."""
    if isinstance(unit, str):
        return driver_value(name, value, unit_power(unit, symbol), units, symbol)
    index = c_int("unit", unit)
    for power, known in units:
        if index == known:
            return driver_value(name, value, power, units, symbol)
    return c_double(name, value), index, 0  # the driver names the unit it does not know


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
        self.earlier: Optional[EarlierErrors] = None  # read before the latest verified setting
        self.forget_status()

    def forget_status(self) -> None:
        """Anything since the last "*ESR?" may have left an event: the next
        verified setting reads the status first."""
        self.status_unknown = True
        # An error was seen whose queue entries are not all read.
        self.queue_pending = False

    def note_event_status(self, event_status: int) -> None:
        self.status_unknown = False
        if event_status & ERROR_BITS:
            self.queue_pending = True

    @property
    def status_clean(self) -> bool:
        return not self.status_unknown and not self.queue_pending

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


def _is_empty_entry(entry: str) -> bool:
    """Whether an error queue entry is code 0: the queue is empty."""
    try:
        return parse_error_entry(entry)[0] == 0
    except AnswerError:
        return False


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
        connection.forget_status()  # whatever it was before the opening is unknown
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
    InstrumentError (refused) with the instrument's words; a check that
    does not answer raises the link's exception with verdict "unknown" (it
    went out).  Before a verified setting the handle reads the status first
    whenever anything since its last reading could have left an event (the
    opening, an unverified call, a query, a failed call): what it finds is
    reported apart, never as the setting's (earlier_errors, the exception's
    `earlier`, an EarlierErrorsWarning).  A setting, its check and that
    reading hold one lock: no other thread's call comes between them.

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
    def earlier_errors(self) -> Optional[EarlierErrors]:
        """What the latest setting found in the instrument's status before
        it was sent (EarlierErrors: never that setting's errors), or None
        when it read nothing first: the status was known clean, or the
        setting was not verified.  An applied setting that found errors also
        issues an EarlierErrorsWarning; one that raised carries them in the
        exception's `earlier`."""
        return self._connection.earlier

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

    # Calls, and what the handle learns of the instrument's status from them.
    # The connection keeps whether anything since the last "*ESR?" could
    # have left an event (an opening, an unverified call, a query, a failed
    # call) and whether error queue entries wait; a verified setting reads
    # them first, as earlier errors, so that they are never its own.

    def _call(self, function: str, *arguments: Any) -> int:
        """Calls a driver function of this instrument and returns its status."""
        status = status_of(function, c_int("instrument_id", self.id), *arguments)
        if status not in (0, ANSWER_CUT):  # whatever it sent may have left an event
            self._connection.status_unknown = True
        return status

    def _answer(self, function: str, status: int,
                buffer: "ctypes.Array[ctypes.c_char]") -> str:
        """The answer a call delivered, without its line end.  Raises
        AnswerCutError when it is the start of a longer one: status 239, or
        over GPIB 99 bytes without the instrument's line end (from a driver
        that does not report 239)."""
        if status not in (0, ANSWER_CUT):
            raise error_for(status, function)
        raw = buffer.value
        if status == ANSWER_CUT or (self.interface == GPIB and len(raw) >= _driver.MAX_CMD - 1
                                    and not raw.endswith(b"\n")):
            raise AnswerCutError(function, answer_text(buffer))
        return answer_text(buffer)

    def _read_register(self, query: str) -> int:
        try:
            return register_value(query, self._query(c_text(query)))
        except Kt5241Error:
            self._connection.status_unknown = True
            raise

    def _read_queue(self, most: int = QUEUE_BOUND) -> _QueueReading:
        """The error queue until code 0, `most` entries at most.  A cut
        entry keeps its code and ends its message in "..."; an answer that
        is no entry, or a failed call, ends the reading (`failure`)."""
        reading = _QueueReading()
        for _ in range(most):
            try:
                try:
                    code, message = parse_error_entry(self._system_error())
                except AnswerCutError as cut:  # the code stands at the start
                    code, message = parse_error_entry(cut.answer)
                    message = message.lstrip('"') + "..."
            except Kt5241Error as error:
                reading.failure = error
                break
            if code == 0:
                reading.complete = True
                break
            reading.errors.append((code, message))
        connection = self._connection
        if reading.complete:
            connection.queue_pending = False
        elif reading.errors or reading.failure is not None:
            connection.queue_pending = True
        return reading

    def _level(self, output: str) -> Optional[float]:
        """The set-point of an output in V or A, for a LimitReached; None
        when it cannot be read."""
        value = ctypes.c_double()
        function = "kt5241_get_volt_value" if output == "voltage" else "kt5241_get_curr_value"
        if self._call(function, ctypes.byref(value)) != 0:
            return None
        return value.value if output == "voltage" else scaled(value.value, -3)

    # Settings and their verdicts

    def _read_earlier(self) -> Optional[EarlierErrors]:
        """Reads "*ESR?", and the error queue when it shows an error, before
        a verified setting, unless the status is known clean.  Raises, with
        verdict "failed" and sent False, when that reading fails: the
        setting is not sent."""
        connection = self._connection
        if connection.status_clean:
            return None
        event_status = None
        if connection.status_unknown:
            try:
                event_status = self._read_register("*ESR?")
            except Kt5241Error as error:
                raise error._judged(FAILED, False, None, "; the status could not be read before "
                                    "the setting, which was not sent") from None
            connection.note_event_status(event_status)
        if not connection.queue_pending:
            return EarlierErrors(event_status)
        queue = self._read_queue()
        earlier = EarlierErrors(event_status, tuple(queue.errors))
        if queue.failure is not None:
            raise queue.failure._judged(FAILED, False, earlier, "; reading the earlier errors "
                                        "failed; the setting was not sent") from None
        if not queue.complete:
            raise InstrumentError(StatusCode.ERR_EXECUTION, "kt5241_system_error", queue.errors)._judged(
                FAILED, False, earlier, f"; the error queue did not come to its end "
                f"({len(queue.errors)} earlier entries read); the setting was not sent")
        return earlier

    def _instrument_error(self, status: int, function: str, queue: _QueueReading,
                          event_status: Optional[int], condition: Optional[int],
                          sent: Optional[Tuple[str, float, int]],
                          earlier: Optional[EarlierErrors]) -> Kt5241Error:
        """The exception of a refusal (312) or a limit reached (310, 311);
        `sent` is the (quantity, number, power of ten of its unit) of a
        value just set."""
        failed = "" if queue.failure is None else f"; reading the error queue failed: {queue.failure}"
        if status not in LIMITS:
            error: InstrumentError = InstrumentError(status, function, queue.errors, event_status,
                                                     condition)
            return error._judged(REFUSED, True, earlier, failed)
        # A voltage output is held by its current limit, a current output by
        # its voltage limit.
        output = "voltage" if status == StatusCode.ERR_CURRENT else "current"
        if sent is not None and sent[0] == output:
            level: Optional[float] = scaled(sent[1], sent[2])
        else:
            level = self._level(output)
        error = LimitReached(status, function, queue.errors, event_status, condition, output, level)
        return error._judged(APPLIED_AT_LIMIT, True, earlier, failed)

    def _check_setting(self, function: str, earlier: Optional[EarlierErrors],
                       sent: Optional[Tuple[str, float, int]]) -> None:
        """Asks the instrument whether it carried out the setting just sent:
        "*ESR?"; a query, execution or command error refuses it; a
        device-dependent error alone is a limit reached when
        "STAT:QUES:COND?" names one, else a refusal; any error bit, the
        error queue for the instrument's words.  A check that does not
        answer leaves the verdict unknown."""
        connection = self._connection
        try:
            event_status = self._read_register("*ESR?")
        except Kt5241Error as error:
            raise error._judged(UNKNOWN, True, earlier,
                                f"; {function}: {VERDICT_WORDS[UNKNOWN]}") from None
        connection.note_event_status(event_status)
        if not event_status & ERROR_BITS:
            return
        refused = bool(event_status & REFUSAL_BITS)
        condition: Optional[int] = None
        unanswered: Optional[Kt5241Error] = None
        if not refused and event_status & DEVICE_BITS:
            try:
                condition = self._read_register("STAT:QUES:COND?")
            except Kt5241Error as error:
                unanswered = error
        queue = self._read_queue()
        if unanswered is not None:
            raise unanswered._judged(UNKNOWN, True, earlier, f"; {function}: {VERDICT_WORDS[UNKNOWN]}",
                                     queue.errors)
        limit = None if refused else limit_of(condition)
        status = next((code for code, name in LIMITS.items() if name == limit),
                      StatusCode.ERR_EXECUTION)
        raise self._instrument_error(status, function, queue, event_status, condition, sent,
                                     earlier)

    def _judge_drivers_verdict(self, status: int, function: str, verifies: bool,
                               earlier: Optional[EarlierErrors],
                               sent: Tuple[str, float, int]) -> Kt5241Error:
        """310, 311 or 312 from the driver's own check of a value (GPIB; the
        serial line after refused frames), which read and cleared the event
        status: the queue says why, and a refusal among its entries outweighs
        a limit, as the register's bits would."""
        connection = self._connection
        queue = _QueueReading()
        if verifies:
            connection.status_unknown = False  # what the status held is in the queue now
            queue = self._read_queue()
        else:
            connection.queue_pending = True
        limit = LIMITS.get(status)
        if limit is not None and any(refuses(code) for code, _ in queue.errors):
            limit = None
        if limit is None:
            return self._instrument_error(StatusCode.ERR_EXECUTION, function, queue, None, None,
                                          sent, earlier)
        connection.output = sent[0]
        return self._instrument_error(status, function, queue, None, condition_of_limit(limit),
                                      sent, earlier)

    def _apply(self, function: str, verify: Optional[bool], arguments: Sequence[Any],
               sent: Optional[Tuple[str, float, int]] = None) -> None:
        """Makes a setting and judges it; `sent` is the (quantity, number,
        power of ten of its unit) of a value.  The lock is held from the
        reading of the earlier errors to the end of the check, so that no
        other thread's call comes between a setting and its verdict; the
        warning of earlier errors comes after it."""
        with _lock:
            earlier = self._apply_locked(function, verify, arguments, sent)
        if earlier:
            level, frame = 2, sys._getframe(1)  # the caller's line outside the package
            while frame.f_back is not None and \
                    frame.f_globals.get("__name__", "").split(".")[0] == "kt5241":
                level, frame = level + 1, frame.f_back
            warnings.warn(EarlierErrorsWarning(function, earlier), stacklevel=level)

    def _apply_locked(self, function: str, verify: Optional[bool], arguments: Sequence[Any],
                      sent: Optional[Tuple[str, float, int]]) -> Optional[EarlierErrors]:
        """The setting and its verdict, under the lock; the earlier errors of
        an applied setting, to report."""
        self._check(function)
        connection = self._connection
        verifies = self._verifies(verify)
        earlier = self._read_earlier() if verifies else None
        connection.earlier = earlier
        status = self._call(function, *arguments)
        if sent is not None and status in INSTRUMENT_VERDICTS:
            raise self._judge_drivers_verdict(status, function, verifies, earlier, sent)
        if status != 0:
            if sent is not None and status == StatusCode.ERR_READ:  # it may have arrived
                connection.output = sent[0]
            # Over GPIB a value's write went through when the driver's
            # check could not read its answer.
            if sent is not None and self.interface == GPIB and status == StatusCode.ERR_READ:
                raise error_for(status, function)._judged(
                    UNKNOWN, True, earlier, f"; {VERDICT_WORDS[UNKNOWN]}")
            raise error_for(status, function)._judged(FAILED, not nothing_sent(status), earlier)
        before = connection.output
        if sent is not None:
            connection.output = sent[0]
        if sent is not None and self.interface == GPIB:
            return earlier  # the driver read "*ESR?" itself and found no error
        if not verifies:
            connection.status_unknown = True
            return None
        try:
            self._check_setting(function, earlier, sent)
        except InstrumentError as error:
            if not isinstance(error, LimitReached):  # refused: nothing changed
                connection.output = before
            raise
        return earlier

    def _set_value(self, function: str, quantity: str, number: float, unit: int, power: int,
                   verify: Optional[bool]) -> None:
        self._apply(function, verify, (number, unit), (quantity, number, power))

    def _read(self, function: str, *outputs: Any) -> None:
        """Calls a getter of this instrument, which fills `outputs`."""
        with _lock:
            self._check(function)
            status = self._call(function, *(ctypes.byref(output) for output in outputs))
            if status != 0:
                raise error_for(status, function)

    def _setting(self, function: str, verify: Optional[bool], *arguments: Any) -> None:
        self._apply(function, verify, arguments)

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
        not a voltage's, a value that is not finite, or one finer than the
        finest step (1 pV) by more than binary noise (1e-13), with nothing
        sent."""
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
        status = self._call("kt5241_system_error", buffer)
        if status in (0, ANSWER_CUT):
            # Entries wait until one answers code 0.
            self._connection.queue_pending = not _is_empty_entry(answer_text(buffer))
        return self._answer("kt5241_system_error", status, buffer)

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
            reading = self._read_queue()
            if reading.failure is not None:
                raise reading.failure
            return reading.errors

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
        event status clears it, as "*ESR?" does; the error queue stays: when
        the event status shows an error, the next verified setting reads
        the queue first (earlier errors), unless errors() read it.

        Raises AnswerError when an answer is no register value."""
        with _lock:
            self._check("kt5241_receive_scpi")
            event_status = self._read_register("*ESR?")
            self._connection.note_event_status(event_status)
            return Status(event_status, self._read_register("STAT:QUES:COND?"))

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
        status = self._call("kt5241_receive_scpi", text, buffer)
        return self._answer("kt5241_receive_scpi", status, buffer)

    @guarded("read")
    def query(self, message: str) -> str:
        """Sends a SCPI query and returns the instrument's answer, without
        its line end.

        Raises AnswerCutError when the answer is longer than the driver
        delivers (over GPIB 99 bytes, over the serial line 97 characters):
        its start is in .answer, and nothing of the rest is returned;
        MessageError and ValueError as send() does; ReplyTimeoutError when
        no answer came.

        The package does not know what a message of the caller's does: the
        next verified setting reads the status first (see earlier_errors)."""
        text = c_text(message)
        with _lock:
            self._check("kt5241_receive_scpi")
            try:
                return self._query(text)
            finally:
                self._connection.status_unknown = True

    @guarded("read")
    def _ask(self, message: str) -> str:
        """query() for a query of the package's own, well formed for this
        instrument: it leaves no event, so what is known of the status
        stays (a failed call still makes it unknown)."""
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
            status = self._call("kt5241_local_gpib")
            if status != 0:
                raise error_for(status, "kt5241_local_gpib")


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
