"""Python interface to the kt5241 programmable DC voltage and current source.

A translation of the kt5241 driver library (libkt5241.so, kt5241.dll) into
Python's terms: an instrument object that closes itself, settable output
values in volts and amperes, enumerations for ranges and units, settings
that the instrument is asked to confirm, and an exception for every
non-zero status code.

    import kt5241

    with kt5241.open_gpib(5, reset=True) as source:
        print(source.identification)
        source.configure_voltage(kt5241.VoltageRange.R10V, current_limit_mA=50.0)
        source.voltage = 1.5
        print(source.voltage, source.status)

The library is found through the environment variable KT5241_LIBRARY (a
path), else where `cmake --install` put it next to the package, else by the
system's usual search ("libkt5241.so.1" on Linux, "kt5241.dll" on Windows).

The driver's state is driver-wide: the most recent open_gpib or open_serial
decides whether every open instrument is reached over GPIB or over the
serial line.  A handle knows its link: while the driver is on the other one
its calls raise InterfaceChangedError and send nothing; opening any
instrument of its link again makes it reachable.  Every handle of one
instrument shares its state: closing one closes them all.

Every argument is checked before it is handed to the C library: an integer
outside the C int range or a real that is not finite raises ValueError, and
nothing is sent.
"""

from __future__ import annotations

from ._driver import MAX_CMD, load_library
from ._errors import (AnswerError, InstrumentClosedError, InstrumentError,
                      InterfaceChangedError, Kt5241Error, NotReachableError, status_text)
from ._instrument import (EVENT_STATUS_BITS, GPIB, QUESTIONABLE_BITS, SERIAL, CurrentConfig,
                          CurrentRange, CurrentUnit, Instrument, Sense, Status, VoltageConfig,
                          VoltageRange, VoltageUnit, open_gpib, open_serial)

__all__ = [
    "AnswerError",
    "CurrentConfig",
    "CurrentRange",
    "CurrentUnit",
    "EVENT_STATUS_BITS",
    "GPIB",
    "Instrument",
    "InstrumentClosedError",
    "InstrumentError",
    "InterfaceChangedError",
    "Kt5241Error",
    "MAX_CMD",
    "NotReachableError",
    "QUESTIONABLE_BITS",
    "SERIAL",
    "Sense",
    "Status",
    "VoltageConfig",
    "VoltageRange",
    "VoltageUnit",
    "load_library",
    "open_gpib",
    "open_serial",
    "status_text",
]

__version__ = "1.1.0"
