"""Python interface to the kt5241 programmable DC voltage and current source.

A thin translation of the kt5241 driver library (libkt5241.so, kt5241.dll)
into Python's terms: an instrument object that closes itself, enumerations
for ranges and units, and an exception for every non-zero status code.

    import kt5241

    with kt5241.open_gpib(5, reset=True) as source:
        print(source.identification)
        source.configure_voltage(kt5241.VoltageRange.R10V, current_limit_mA=50.0)
        source.set_voltage(1.5, kt5241.VoltageUnit.V)
        print(source.voltage)

The library is found through the environment variable KT5241_LIBRARY (a
path), else by the system's usual search ("libkt5241.so.1" on Linux,
"kt5241.dll" on Windows).

The driver's state is driver-wide: the most recent open_gpib or open_serial
decides whether every open instrument is reached over GPIB or over the
serial line.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import os
import sys
import threading
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple, Type

from ._codes import PORT_ERRORS, STATUS_CODES, TESTED_ARGUMENTS

__all__ = [
    "CurrentConfig",
    "CurrentRange",
    "CurrentUnit",
    "GPIB",
    "Instrument",
    "Kt5241Error",
    "MAX_CMD",
    "SERIAL",
    "Sense",
    "VoltageConfig",
    "VoltageRange",
    "VoltageUnit",
    "load_library",
    "open_gpib",
    "open_serial",
    "status_text",
]

__version__ = "1.1.0"

MAX_CMD = 100  # longest message, and the size of every answer buffer
GPIB = 0
SERIAL = 1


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


def status_text(status: int, function: Optional[str] = None) -> str:
    """The plain-language text of a status code of `function`."""
    if status in STATUS_CODES:
        return STATUS_CODES[status][1]
    if status in PORT_ERRORS:
        return PORT_ERRORS[status][1]
    if -7 <= status <= -1:
        names = TESTED_ARGUMENTS.get(function or "", ())
        if -status <= len(names):
            return f"argument {names[-status - 1]} is out of range"
        return f"the argument tested {-status}. is out of range"
    if status < 0:
        return "an error of the serial port service"
    return "unknown status code"


class Kt5241Error(Exception):
    """A non-zero status code of the driver: `status`, the C `function` that
    returned it, and `text`, the status text (status_text)."""

    def __init__(self, status: int, function: str):
        self.status = status
        self.function = function
        self.text = status_text(status, function)
        super().__init__(f"{function}: {self.text} (status {status})")

    def __reduce__(self) -> Tuple[Type["Kt5241Error"], Tuple[int, str]]:
        # Rebuilt from its two arguments, so that it survives pickling
        # (multiprocessing, concurrent.futures).
        return (type(self), (self.status, self.function))


_I = ctypes.c_int
_D = ctypes.c_double
_P = ctypes.c_char_p
_PROTOTYPES: Dict[str, Tuple[Any, ...]] = {
    "kt5241_init_gpib": (_I, _I, _P, ctypes.POINTER(_I)),
    "kt5241_init_serial": (_I, _I, _D, _I, _I, _I, _P, _I, ctypes.POINTER(_I)),
    "kt5241_local_gpib": (_I,),
    "kt5241_set_volt_config": (_I, _I, _D, _I),
    "kt5241_get_volt_config": (_I, ctypes.POINTER(_I), ctypes.POINTER(_D), ctypes.POINTER(_I)),
    "kt5241_set_curr_config": (_I, _I, _D),
    "kt5241_get_curr_config": (_I, ctypes.POINTER(_I), ctypes.POINTER(_D)),
    "kt5241_set_volt_value": (_I, _D, _I),
    "kt5241_get_volt_value": (_I, ctypes.POINTER(_D)),
    "kt5241_set_curr_value": (_I, _D, _I),
    "kt5241_get_curr_value": (_I, ctypes.POINTER(_D)),
    "kt5241_system_error": (_I, _P),
    "kt5241_system_keyboard": (_I, _I),
    "kt5241_send_scpi": (_I, _P),
    "kt5241_receive_scpi": (_I, _P, _P),
    "kt5241_close": (_I,),
}

_library: Optional[ctypes.CDLL] = None
_library_lock = threading.Lock()


def _candidates() -> List[str]:
    explicit = os.environ.get("KT5241_LIBRARY")
    if explicit:
        return [explicit]
    if sys.platform == "win32":
        return ["kt5241.dll"]
    names = ["libkt5241.so.1"]
    found = ctypes.util.find_library("kt5241")
    if found:
        names.append(found)
    return names


def load_library() -> ctypes.CDLL:
    """The driver library, loaded on first use (see the module's docstring)."""
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        loader: Callable[[str], ctypes.CDLL]
        if sys.platform == "win32":
            loader = ctypes.WinDLL  # stdcall on 32-bit Windows
        else:
            loader = ctypes.CDLL
        errors = []
        for name in _candidates():
            try:
                lib = loader(name)
                break
            except OSError as error:
                errors.append(f"{name}: {error}")
        else:
            raise OSError("cannot load the kt5241 driver library; set KT5241_LIBRARY. "
                          + "; ".join(errors))
        for name, arguments in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int
        _library = lib
        return lib


def _call(name: str, *arguments: Any) -> None:
    status = getattr(load_library(), name)(*arguments)
    if status != 0:
        raise Kt5241Error(status, name)


def _encode(text: str) -> bytes:
    return text.encode("latin-1")


def _decode(buffer: "ctypes.Array[ctypes.c_char]") -> str:
    return buffer.value.decode("latin-1")


class Instrument:
    """An open instrument.  Use it as a context manager, or call close()."""

    def __init__(self, instrument_id: int, interface: int, identification: str):
        self.id = instrument_id
        self.interface = interface
        self.identification = identification
        self._open = True

    def __repr__(self) -> str:
        link = "GPIB" if self.interface == GPIB else "serial"
        return f"<kt5241.Instrument {self.id} over {link}: {self.identification.strip()!r}>"

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the instrument; closing it again does nothing.

        The driver closes the instrument of this number in the table of the
        interface that the most recent open_gpib or open_serial chose."""
        if self._open:
            self._open = False
            _call("kt5241_close", self.id)

    # Configure

    def configure_voltage(self, voltage_range: VoltageRange, current_limit_mA: float,
                          sense: Sense = Sense.INTERNAL) -> None:
        """Voltage output: range, current limit in mA, sense point."""
        _call("kt5241_set_volt_config", self.id, int(voltage_range), float(current_limit_mA),
              int(sense))

    @property
    def voltage_config(self) -> VoltageConfig:
        """The voltage output configuration, read from the instrument."""
        rng, limit, sense = _I(), _D(), _I()
        _call("kt5241_get_volt_config", self.id, ctypes.byref(rng), ctypes.byref(limit),
              ctypes.byref(sense))
        return VoltageConfig(VoltageRange(rng.value), limit.value, Sense(sense.value))

    def configure_current(self, current_range: CurrentRange, voltage_limit_V: float) -> None:
        """Current output: range and voltage limit in V."""
        _call("kt5241_set_curr_config", self.id, int(current_range), float(voltage_limit_V))

    @property
    def current_config(self) -> CurrentConfig:
        """The current output configuration, read from the instrument."""
        rng, limit = _I(), _D()
        _call("kt5241_get_curr_config", self.id, ctypes.byref(rng), ctypes.byref(limit))
        return CurrentConfig(CurrentRange(rng.value), limit.value)

    # Output values

    def set_voltage(self, value: float, unit: VoltageUnit = VoltageUnit.V) -> None:
        """Sets the output voltage; raises Kt5241Error 310, 311 or 312 when the
        instrument reports a limit or refuses the value."""
        _call("kt5241_set_volt_value", self.id, float(value), int(unit))

    @property
    def voltage(self) -> float:
        """The output voltage in volts."""
        value = _D()
        _call("kt5241_get_volt_value", self.id, ctypes.byref(value))
        return value.value

    def set_current(self, value: float, unit: CurrentUnit = CurrentUnit.MA) -> None:
        """Sets the output current; raises as set_voltage does."""
        _call("kt5241_set_curr_value", self.id, float(value), int(unit))

    @property
    def current_mA(self) -> float:
        """The output current in milliamperes."""
        value = _D()
        _call("kt5241_get_curr_value", self.id, ctypes.byref(value))
        return value.value

    # System

    def system_error(self) -> str:
        """One entry of the instrument's error queue, as the instrument gives it."""
        buffer = ctypes.create_string_buffer(MAX_CMD)
        _call("kt5241_system_error", self.id, buffer)
        return _decode(buffer)

    def lock_keys(self, locked: bool = True) -> None:
        """Locks (True) or unlocks (False) the front panel keys."""
        _call("kt5241_system_keyboard", self.id, 1 if locked else 0)

    def send(self, message: str) -> None:
        """Sends a SCPI message (at most 100 characters, no line feed)."""
        _call("kt5241_send_scpi", self.id, _encode(message))

    def query(self, message: str) -> str:
        """Sends a SCPI query and returns the instrument's answer."""
        buffer = ctypes.create_string_buffer(MAX_CMD)
        _call("kt5241_receive_scpi", self.id, _encode(message), buffer)
        return _decode(buffer)

    def go_to_local(self) -> None:
        """Returns a GPIB instrument to local operation."""
        _call("kt5241_local_gpib", self.id)


def open_gpib(address: int, reset: bool = False) -> Instrument:
    """Opens the instrument at a GPIB primary address (0 to 30)."""
    identification = ctypes.create_string_buffer(MAX_CMD)
    instrument_id = _I()
    _call("kt5241_init_gpib", int(address), 1 if reset else 0, identification,
          ctypes.byref(instrument_id))
    return Instrument(instrument_id.value, GPIB, _decode(identification))


def open_serial(com_port: int, baud_rate: int = 9600, timeout: float = 1.0,
                block_check: bool = False, group: int = 0, user: int = 0,
                reset: bool = False) -> Instrument:
    """Opens the instrument at a group and user address (0 to 15 each) on
    COM port 1 to 4, with reads bounded by `timeout` seconds."""
    identification = ctypes.create_string_buffer(MAX_CMD)
    instrument_id = _I()
    _call("kt5241_init_serial", int(com_port), int(baud_rate), float(timeout),
          1 if block_check else 0, int(group), int(user), identification,
          1 if reset else 0, ctypes.byref(instrument_id))
    return Instrument(instrument_id.value, SERIAL, _decode(identification))
