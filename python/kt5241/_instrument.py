"""Instruments: the handles that open_gpib and open_serial return, the
enumerations and records of their settings, and the bookkeeping that keeps a
handle from reaching any instrument but its own."""

from __future__ import annotations

import ctypes
import enum
import re
import threading
from dataclasses import dataclass
from decimal import Decimal
from typing import Any, Dict, List, Optional, Sequence, Set, Tuple, Union

from . import _driver
from ._driver import answer_buffer, answer_text, c_double, c_flag, c_int, c_text, status_of
from ._errors import (INSTRUMENT_VERDICTS, AnswerError, InstrumentClosedError, InstrumentError,
                      InterfaceChangedError, Kt5241Error, NotReachableError, CURRENT_LIMIT,
                      EXECUTION_ERROR, VOLTAGE_LIMIT)

GPIB = 0
SERIAL = 1
_LINK_NAMES = {GPIB: "GPIB", SERIAL: "the serial line"}


class VoltageRange(enum.IntEnum):
    """Voltage output ranges."""

    AUTO = 0
    R10MV = 1
    R100MV = 2
    R1V = 3
    R10V = 4
    R100V = 5


class CurrentRange(enum.IntEnum):
    """Current output ranges."""

    AUTO = 0
    R1MA = 1
    R10MA = 2
    R100MA = 3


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
    """Voltage output configuration as the instrument reports it."""

    range: VoltageRange
    current_limit_mA: float
    sense: Sense


@dataclass(frozen=True)
class CurrentConfig:
    """Current output configuration as the instrument reports it."""

    range: CurrentRange
    voltage_limit_V: float


# IEEE 488.2 standard event status bits and the SCPI questionable condition
# bits this instrument sets.
EVENT_STATUS_BITS = (
    (1, "operation complete"),
    (2, "request control"),
    (4, "query error"),
    (8, "device-dependent error"),
    (16, "execution error"),
    (32, "command error"),
    (64, "user request"),
    (128, "power on"),
)
QUESTIONABLE_BITS = (
    (1, "limit reached on voltage"),
    (2, "limit reached on current"),
)
_QUERY_ERROR, _DEVICE_DEPENDENT, _EXECUTION, _COMMAND_ERROR = 4, 8, 16, 32
_REFUSAL_BITS = _QUERY_ERROR | _DEVICE_DEPENDENT | _EXECUTION | _COMMAND_ERROR
_VOLTAGE_CONDITION, _CURRENT_CONDITION = 1, 2

# An instrument whose error queue never answers code 0 cannot hold a call.
MOST_ERROR_ENTRIES = 32


def _words(value: int, bits: Sequence[Tuple[int, str]]) -> Tuple[str, ...]:
    known = {bit for bit, _ in bits}
    words = [word for bit, word in bits if value & bit]
    words += [f"bit {1 << n}" for n in range(value.bit_length())
              if value & (1 << n) and (1 << n) not in known]
    return tuple(words)


@dataclass(frozen=True)
class Status:
    """The instrument's event status ("*ESR?", cleared by reading it) and
    questionable condition ("STAT:QUES:COND?"), with their bits in words."""

    event_status: int
    questionable_condition: int

    @property
    def events(self) -> Tuple[str, ...]:
        """The event status bits that are set, e.g. ("execution error",)."""
        return _words(self.event_status, EVENT_STATUS_BITS)

    @property
    def conditions(self) -> Tuple[str, ...]:
        """The questionable condition bits that are set, e.g.
        ("limit reached on current",)."""
        return _words(self.questionable_condition, QUESTIONABLE_BITS)

    def __str__(self) -> str:
        events = ", ".join(self.events) or "none"
        conditions = ", ".join(self.conditions) or "none"
        return (f"event status {self.event_status}: {events}; "
                f"questionable condition {self.questionable_condition}: {conditions}")


# Units.  A value goes to the driver in the unit it was given in when the
# driver has that unit and its six decimals carry the value, else in the
# coarsest unit that carries it, else in the finest (micro).  So 1e-7 V is
# sent as 0.0001 mV and not as 0.000000 V.

Unit = Union[str, int]
_VOLTAGE_UNITS = [(0, VoltageUnit.V), (-3, VoltageUnit.MV), (-6, VoltageUnit.UV)]
_CURRENT_UNITS = [(-3, CurrentUnit.MA), (-6, CurrentUnit.UA)]
_PREFIXES = {"": 0, "m": -3, "u": -6}
_MICRO_SIGNS = ("\u00b5", "\u03bc")


def unit_power(unit: str, symbol: str) -> int:
    """The power of ten of a unit text: "V" 0, "mV" -3, "uV" (or "µV") -6.
    Case does not matter; "MV" is millivolts, as in SCPI."""
    text = unit.strip()
    for sign in _MICRO_SIGNS:
        text = text.replace(sign, "u")
    text = text.lower()
    if text.endswith(symbol.lower()) and text[:-len(symbol)] in _PREFIXES:
        return _PREFIXES[text[:-len(symbol)]]
    choices = ", ".join(prefix + symbol for prefix in _PREFIXES)
    raise ValueError(f"{unit!r} is not a unit of this setting ({choices})")


def scaled(value: float, power: int) -> float:
    """value * 10**power without binary noise (2.5 mA is 0.0025 A)."""
    return float(Decimal(repr(float(value))).scaleb(power))


def _carries(value: Decimal) -> bool:
    """Whether the driver's fixed-point text (six decimals) holds value."""
    exponent = value.normalize().as_tuple().exponent
    return isinstance(exponent, int) and exponent >= -6


def driver_value(name: str, value: Any, power: int,
                 units: Sequence[Tuple[int, Any]]) -> Tuple[float, int]:
    """(number, unit index) for the driver, of `value` given in 10**power of
    the base unit; `units` are the driver's, coarsest first."""
    number = c_double(name, value)
    exact = Decimal(repr(number)).scaleb(power)  # the shortest decimal that is `number`
    candidates = [unit for unit in units if unit[0] == power] + list(units)
    for unit_power_, unit in candidates:
        scaled = exact.scaleb(-unit_power_)
        if _carries(scaled):
            return float(scaled), int(unit)
    finest_power, finest = units[-1]
    return float(exact.scaleb(-finest_power)), int(finest)


def _setting_value(name: str, value: Any, unit: Unit, symbol: str,
                   units: Sequence[Tuple[int, Any]]) -> Tuple[float, int]:
    if isinstance(unit, str):
        return driver_value(name, value, unit_power(unit, symbol), units)
    index = c_int("unit", unit)
    for power, known in units:
        if index == known:
            return driver_value(name, value, power, units)
    return c_double(name, value), index  # the driver names the unit it does not know


# Answers

_LEADING_INTEGER = re.compile(r"\s*([+-]?\d+)")
_ERROR_ENTRY = re.compile(r"\s*([+-]?\d+)\s*(?:,\s*(.*?))?\s*$", re.DOTALL)


def parse_error_entry(entry: str) -> Tuple[int, str]:
    """(code, message) of an error queue entry such as -222,"Data out of range"."""
    match = _ERROR_ENTRY.match(entry)
    if not match:
        raise AnswerError("kt5241_system_error",
                          f"the error queue entry {entry!r} holds no error code")
    message = match.group(2) or ""
    if len(message) >= 2 and message[0] == message[-1] == '"':
        message = message[1:-1]
    return int(match.group(1)), message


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
          place: Tuple[Any, ...]) -> _Connection:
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
            raise Kt5241Error(status, function)
        _run_deferred_closes(interface, instrument_id.value)
        key = (interface, instrument_id.value)
        connection = _connections.get(key)
        if connection is None or connection.place != place:
            if connection is not None:
                connection.closed = f"its slot now holds {describe_place(place)}"
            connection = _Connection(interface, instrument_id.value, place, "")
            _connections[key] = connection
        connection.identification = answer_text(identification)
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
    """An open instrument.  Use it as a context manager, or call close().

    A handle reaches only its own instrument: while the driver is on the
    other interface (see the module's docstring) or once the instrument is
    closed, every call raises NotReachableError and sends nothing.

    Settings are verified (see `verify`): after one, the handle reads the
    instrument's event status and, when it reports an error, its error
    queue, and raises InstrumentError with the instrument's words."""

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

    def close(self) -> None:
        """Closes the instrument, for every handle of it; closing it again
        does nothing.

        The driver closes in the table of its current interface; while that
        is the other one, the instrument is closed here at once and released
        in the driver at the next opening on its own interface."""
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
        answer = self._query(c_text(query))
        match = _LEADING_INTEGER.match(answer)
        if not match:
            raise AnswerError("kt5241_receive_scpi",
                              f"the answer {answer!r} to {query} holds no number")
        return int(match.group(1))

    def _read_errors(self) -> List[Tuple[int, str]]:
        errors = []
        for _ in range(MOST_ERROR_ENTRIES):
            code, message = parse_error_entry(self._system_error())
            if code == 0:
                break
            errors.append((code, message))
        return errors

    def _verify_setting(self, function: str, verify: Optional[bool]) -> None:
        """Asks the instrument whether it carried out the setting just sent."""
        if not self._verifies(verify):
            return
        event_status = self._read_register("*ESR?")
        if not event_status & _REFUSAL_BITS:
            return
        status, condition = EXECUTION_ERROR, None
        if event_status & _DEVICE_DEPENDENT and not event_status & _EXECUTION:
            condition = self._read_register("STAT:QUES:COND?")
            if condition & _VOLTAGE_CONDITION:
                status = VOLTAGE_LIMIT
            elif condition & _CURRENT_CONDITION:
                status = CURRENT_LIMIT
        raise InstrumentError(status, function, self._read_errors(), event_status, condition)

    def _set_value(self, function: str, number: float, unit: int,
                   verify: Optional[bool]) -> None:
        with _lock:
            self._check(function)
            status = status_of(function, c_int("instrument_id", self.id), number, unit)
            if status in INSTRUMENT_VERDICTS:
                # The driver's own check (GPIB; serial after a refused select).
                errors = self._read_errors() if self._verifies(verify) else []
                raise InstrumentError(status, function, errors)
            if status != 0:
                raise Kt5241Error(status, function)
            if self.interface == SERIAL:
                self._verify_setting(function, verify)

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

    def configure_voltage(self, voltage_range: VoltageRange, current_limit_mA: float,
                          sense: Sense = Sense.INTERNAL, verify: Optional[bool] = None) -> None:
        """Voltage output: range, current limit in mA, sense point."""
        self._setting("kt5241_set_volt_config", verify, c_int("voltage_range", voltage_range),
                      c_double("current_limit_mA", current_limit_mA), c_int("sense", sense))

    @property
    def voltage_config(self) -> VoltageConfig:
        """The voltage output configuration, read from the instrument."""
        rng, limit, sense = ctypes.c_int(), ctypes.c_double(), ctypes.c_int()
        self._read("kt5241_get_volt_config", rng, limit, sense)
        return VoltageConfig(VoltageRange(rng.value), limit.value, Sense(sense.value))

    def configure_current(self, current_range: CurrentRange, voltage_limit_V: float,
                          verify: Optional[bool] = None) -> None:
        """Current output: range and voltage limit in V."""
        self._setting("kt5241_set_curr_config", verify, c_int("current_range", current_range),
                      c_double("voltage_limit_V", voltage_limit_V))

    @property
    def current_config(self) -> CurrentConfig:
        """The current output configuration, read from the instrument."""
        rng, limit = ctypes.c_int(), ctypes.c_double()
        self._read("kt5241_get_curr_config", rng, limit)
        return CurrentConfig(CurrentRange(rng.value), limit.value)

    # Output values

    def set_voltage(self, value: float, unit: Unit = VoltageUnit.V,
                    verify: Optional[bool] = None) -> None:
        """Sets the output voltage; `unit` a VoltageUnit or "V", "mV", "uV".

        Raises InstrumentError 310 or 311 when the output reaches a limit
        and 312 when the instrument refuses the value."""
        number, index = _setting_value("value", value, unit, "V", _VOLTAGE_UNITS)
        self._set_value("kt5241_set_volt_value", number, index, verify)

    @property
    def voltage(self) -> float:
        """The output voltage in volts; setting it sets the output voltage."""
        value = ctypes.c_double()
        self._read("kt5241_get_volt_value", value)
        return value.value

    @voltage.setter
    def voltage(self, volts: float) -> None:
        self.set_voltage(volts, "V")

    def set_current(self, value: float, unit: Unit = CurrentUnit.MA,
                    verify: Optional[bool] = None) -> None:
        """Sets the output current; `unit` a CurrentUnit or "A", "mA", "uA"
        (milliamperes by default).  Raises as set_voltage does."""
        number, index = _setting_value("value", value, unit, "A", _CURRENT_UNITS)
        self._set_value("kt5241_set_curr_value", number, index, verify)

    @property
    def current_mA(self) -> float:
        """The output current in milliamperes."""
        value = ctypes.c_double()
        self._read("kt5241_get_curr_value", value)
        return value.value

    @property
    def current(self) -> float:
        """The output current in amperes; setting it sets the output current."""
        return scaled(self.current_mA, -3)

    @current.setter
    def current(self, amperes: float) -> None:
        self.set_current(amperes, "A")

    # System

    def _system_error(self) -> str:
        buffer = answer_buffer()
        _driver.call("kt5241_system_error", c_int("instrument_id", self.id), buffer)
        return answer_text(buffer)

    def system_error(self) -> str:
        """One entry of the instrument's error queue, as the instrument words
        it: -222,"Data out of range", or 0,"No error"."""
        with _lock:
            self._check("kt5241_system_error")
            return self._system_error()

    def next_error(self) -> Tuple[int, str]:
        """One entry of the error queue as (code, message); (0, "No error")
        when it is empty."""
        return parse_error_entry(self.system_error())

    def errors(self) -> List[Tuple[int, str]]:
        """The error queue's entries as (code, message) pairs, oldest first,
        read until it is empty (at most 32 a call)."""
        with _lock:
            self._check("kt5241_system_error")
            return self._read_errors()

    def check_errors(self) -> None:
        """Reads the error queue; raises InstrumentError (312) with its
        entries when it held any."""
        errors = self.errors()
        if errors:
            raise InstrumentError(EXECUTION_ERROR, "kt5241_system_error", errors)

    @property
    def status(self) -> Status:
        """The event status and the questionable condition.  Reading the
        event status clears it, as "*ESR?" does."""
        with _lock:
            self._check("kt5241_receive_scpi")
            return Status(self._read_register("*ESR?"), self._read_register("STAT:QUES:COND?"))

    def lock_keys(self, locked: bool = True, verify: Optional[bool] = None) -> None:
        """Locks (True) or unlocks (False) the front panel keys."""
        self._setting("kt5241_system_keyboard", verify, c_flag(locked))

    def send(self, message: str, verify: Optional[bool] = None) -> None:
        """Sends a SCPI message (at most 100 characters, no line feed) and
        verifies it as a setting."""
        self._setting("kt5241_send_scpi", verify, c_text(message))

    def _query(self, text: bytes) -> str:
        buffer = answer_buffer()
        _driver.call("kt5241_receive_scpi", c_int("instrument_id", self.id), text, buffer)
        return answer_text(buffer)

    def query(self, message: str) -> str:
        """Sends a SCPI query and returns the instrument's answer, without
        its line end."""
        text = c_text(message)
        with _lock:
            self._check("kt5241_receive_scpi")
            return self._query(text)

    def go_to_local(self) -> None:
        """Returns a GPIB instrument to local operation."""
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


def open_gpib(address: int, reset: bool = False, verify: bool = True) -> Instrument:
    """Opens the instrument at a GPIB primary address (0 to 30); `verify`
    is the handle's default for verifying settings."""
    number = c_int("address", address)
    identification, instrument_id = answer_buffer(), ctypes.c_int()
    connection = _open(GPIB, "kt5241_init_gpib",
                       (number, c_flag(reset), identification, ctypes.byref(instrument_id)),
                       identification, instrument_id, ("gpib", number))
    return Instrument._of(connection, verify)


def open_serial(com_port: int = 1, baud_rate: int = 9600, timeout: float = 1.0,
                block_check: bool = True, group: int = 1, user: int = 2,
                reset: bool = False, verify: bool = True) -> Instrument:
    """Opens the instrument at a group and user address (0 to 15 each) on
    COM port 1 to 4, with reads bounded by `timeout` seconds.  The defaults
    are the kt5241 tool's and the simulator's.  The block check setting holds
    for every instrument on the serial line (the driver has one)."""
    port = c_int("com_port", com_port)
    group_address, user_address = c_int("group", group), c_int("user", user)
    identification, instrument_id = answer_buffer(), ctypes.c_int()
    arguments = (port, c_int("baud_rate", baud_rate), c_double("timeout", timeout),
                 c_flag(block_check), group_address, user_address, identification,
                 c_flag(reset), ctypes.byref(instrument_id))
    connection = _open(SERIAL, "kt5241_init_serial", arguments, identification, instrument_id,
                       ("serial", port, group_address, user_address))
    return Instrument._of(connection, verify)
