"""The driver library through ctypes: finding and loading it, the prototypes
of its sixteen functions, and the conversion of Python arguments into C ones.

ctypes wraps an integer outside the C int range silently (2**32 + 5 arrives
as 5), stops a text at its first zero byte, and passes NaN on; so every
argument is checked here, before the driver sees it, and refused with
ValueError or TypeError."""

from __future__ import annotations

import ctypes
import ctypes.util
import math
import operator
import os
import pathlib
import sys
import threading
from typing import Any, Dict, List, Optional, Tuple

from ._errors import LibraryError, error_for

MAX_CMD = 100  # longest message, and the size of every answer buffer

INT_MIN = -(2 ** 31)
INT_MAX = 2 ** 31 - 1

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


def _installed_library() -> List[str]:
    """The library installed together with the package by `cmake --install`,
    which writes its place into _installed_library.py."""
    try:
        from ._installed_library import LIBRARY  # type: ignore[import]
    except ImportError:
        return []
    path = pathlib.Path(__file__).resolve().parent / str(LIBRARY)
    return [str(path)] if path.exists() else []


def _candidates() -> List[str]:
    names = _installed_library()
    if sys.platform == "win32":
        return names + ["kt5241.dll"]
    names.append("libkt5241.so.1")
    found = ctypes.util.find_library("kt5241")
    if found:
        names.append(found)
    return names


def _load(name: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        library: ctypes.CDLL = ctypes.WinDLL(name)  # stdcall on 32-bit Windows
        return library
    return ctypes.CDLL(name)


def _named_file(name: str) -> ctypes.CDLL:
    """The library that KT5241_LIBRARY names: a path, or a file name for the
    system's search.  Every failure names the file and what is wrong."""
    where = f"KT5241_LIBRARY names {name!r}"
    if os.sep in name or (os.altsep is not None and os.altsep in name):
        if not os.path.exists(name):
            raise LibraryError(f"{where}, which does not exist")
        if os.path.isdir(name):
            raise LibraryError(f"{where}, which is a folder, not the library file")
        if not os.access(name, os.R_OK):
            raise LibraryError(f"{where}, which this user may not read")
    try:
        return _load(name)
    except OSError as error:
        raise LibraryError(f"{where}, which cannot be loaded: {error}") from None


def _found_file() -> ctypes.CDLL:
    errors = []
    for name in _candidates():
        try:
            return _load(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
    raise LibraryError("cannot find the kt5241 driver library (install it, or set "
                       "KT5241_LIBRARY to its path); tried " + "; ".join(errors))


def _bind(lib: ctypes.CDLL, origin: str) -> None:
    """Gives the sixteen functions their prototypes.  A library without them
    is another library, or another version of the driver."""
    missing = [name for name in _PROTOTYPES if not hasattr(lib, name)]
    if len(missing) == len(_PROTOTYPES):
        raise LibraryError(f"{origin} is not the kt5241 driver library: it has none of its "
                           f"functions ({missing[0]}, {missing[1]}, ...)")
    if missing:
        raise LibraryError(f"{origin} lacks {', '.join(missing)} of the kt5241 driver's "
                           "functions (another version of the driver?)")
    for name, arguments in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int


def load_library() -> ctypes.CDLL:
    """The driver library, loaded on first use: the file that KT5241_LIBRARY
    names, else the one installed with the package, else the system's.

    Raises LibraryError (an OSError) that names the file and what is wrong
    with it: missing, a folder, unreadable, not loadable (with the system's
    reason, such as a library built for another architecture), or not the
    driver (another library, another version)."""
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        explicit = os.environ.get("KT5241_LIBRARY")
        if explicit:
            lib = _named_file(explicit)
            origin = f"KT5241_LIBRARY={explicit}"
        else:
            lib = _found_file()
            origin = str(lib._name)
        _bind(lib, origin)
        _library = lib
        return lib


def status_of(name: str, *arguments: Any) -> int:
    """Calls a driver function and returns its status."""
    status: int = getattr(load_library(), name)(*arguments)
    return status


def call(name: str, *arguments: Any) -> None:
    """Calls a driver function; a non-zero status raises its Kt5241Error."""
    status = status_of(name, *arguments)
    if status != 0:
        raise error_for(status, name)


# Arguments


def c_int(name: str, value: Any) -> int:
    """An integer argument: an int (or anything with __index__, an enum
    member, a numpy integer) inside the range of a C int, which is also the
    range of the interface description's long."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not INT_MIN <= number <= INT_MAX:
        raise ValueError(f"{name} {number} is outside the range of a C int "
                         f"({INT_MIN} to {INT_MAX}); nothing was sent")
    return number


def c_flag(value: Any) -> int:
    """A yes/no argument as the driver's 0 or 1."""
    return 1 if value else 0


def c_double(name: str, value: Any) -> float:
    """A real argument: a finite number.  The driver refuses NaN and the
    infinities in every real argument; here they are a ValueError."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, not {number}; nothing was sent")
    return number


def c_text(value: str) -> bytes:
    """A message as the 8-bit text the driver sends.  A zero byte would end
    the C string early and send a shorter message, so it is refused."""
    if not isinstance(value, str):
        raise TypeError(f"a message must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError("a message cannot hold a zero character (the driver would send "
                         "only what stands before it); nothing was sent")
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError as error:
        raise ValueError(f"a message is 8-bit text (Latin-1): {error.reason} at "
                         f"{error.start}; nothing was sent") from None


def answer_buffer() -> "ctypes.Array[ctypes.c_char]":
    return ctypes.create_string_buffer(MAX_CMD)


def answer_text(buffer: "ctypes.Array[ctypes.c_char]") -> str:
    """An answer without its line end: GPIB hands over the instrument's CR LF,
    the serial block protocol does not; both come back without it."""
    return buffer.value.decode("latin-1").rstrip("\r\n")
