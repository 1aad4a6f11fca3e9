"""The kt5241 as a PyMeasure instrument.

    from kt5241.pymeasure import Kt5241Source

    with Kt5241Source.open_gpib(5, reset=True) as source:   # or open_serial(1)
        source.voltage_range = 10            # volts full scale, or "auto"
        source.current_limit = 0.05          # amperes
        source.voltage = 1.5                 # volts
        print(source.id, source.voltage)
    # leaving the block: shutdown() sets the output to zero and closes it

Kt5241Source talks through this package's handle (kt5241.Instrument), not
through VISA: the serial block protocol is not something VISA speaks, and
the handle brings the driver's checks and the verified settings with it.
`Kt5241Source(handle)` wraps a handle opened elsewhere; `write()`, `ask()`
and `values()` reach the instrument through Kt5241Adapter.

Needs PyMeasure (Debian: python3-pymeasure).
"""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Tuple, Union

try:
    from pymeasure.adapters import Adapter  # type: ignore[import]
    from pymeasure.instruments import Instrument  # type: ignore[import]
except ImportError as error:  # pragma: no cover - depends on the installation
    raise ImportError("kt5241.pymeasure needs PyMeasure (Debian: python3-pymeasure, "
                      "or pip install pymeasure)") from error

import kt5241
from kt5241 import CurrentRange, Sense, Status, VoltageRange
from kt5241._instrument import scaled

__all__ = ["Kt5241Adapter", "Kt5241Source"]

# Full scale of each fixed range, in volts and amperes.
VOLTAGE_RANGES: Dict[VoltageRange, float] = {
    VoltageRange.R10MV: 0.01, VoltageRange.R100MV: 0.1, VoltageRange.R1V: 1.0,
    VoltageRange.R10V: 10.0, VoltageRange.R100V: 100.0,
}
CURRENT_RANGES: Dict[CurrentRange, float] = {
    CurrentRange.R1MA: 0.001, CurrentRange.R10MA: 0.01, CurrentRange.R100MA: 0.1,
}
_SENSE_WORDS = {"internal": Sense.INTERNAL, "int": Sense.INTERNAL,
                "external": Sense.EXTERNAL, "ext": Sense.EXTERNAL}


def _range_of(value: Any, ranges: Dict[Any, float], enumeration: Any, unit: str) -> Any:
    if isinstance(value, enumeration):
        return value
    if isinstance(value, str) and value.strip().lower() == "auto":
        return enumeration.AUTO
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        for member, full_scale in ranges.items():
            if math.isclose(float(value), full_scale, rel_tol=1e-9):
                return member
    choices = ", ".join(f"{full_scale:g}" for full_scale in ranges.values())
    raise ValueError(f"{value!r} is not a range: 'auto' or a full scale in {unit} ({choices})")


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


class Kt5241Source(Instrument):  # type: ignore[misc]
    """The kt5241 DC voltage and current source for PyMeasure procedures.

    Values are in volts and amperes.  `voltage` and `current` set and read
    the output; `voltage_range`, `current_limit` and `sense` configure
    voltage output, `current_range` and `voltage_limit` current output.
    Every setting is verified: a refusal raises kt5241.InstrumentError with
    the instrument's own error text."""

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
        self._output = "voltage"  # what shutdown() sets to zero

    @classmethod
    def open_gpib(cls, address: int, reset: bool = False, verify: bool = True,
                  **kwargs: Any) -> "Kt5241Source":
        """Opens the instrument at a GPIB address; shutdown() closes it."""
        source = cls(kt5241.open_gpib(address, reset=reset, verify=verify), **kwargs)
        source._owns_handle = True
        return source

    @classmethod
    def open_serial(cls, com_port: int = 1, baud_rate: int = 9600, timeout: float = 1.0,
                    block_check: bool = True, group: int = 1, user: int = 2,
                    reset: bool = False, verify: bool = True,
                    **kwargs: Any) -> "Kt5241Source":
        """Opens the instrument on a COM port (kt5241.open_serial's
        defaults); shutdown() closes it."""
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

    def __enter__(self) -> "Kt5241Source":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.shutdown()

    @property
    def id(self) -> str:
        """The identification ("*IDN?"), asked now."""
        return self.handle.query("*IDN?").strip()

    # Output

    @property
    def voltage(self) -> float:
        """The output voltage in volts; setting it makes a voltage output."""
        return self.handle.voltage

    @voltage.setter
    def voltage(self, volts: float) -> None:
        self._output = "voltage"
        self.handle.voltage = volts

    @property
    def current(self) -> float:
        """The output current in amperes; setting it makes a current output."""
        return self.handle.current

    @current.setter
    def current(self, amperes: float) -> None:
        self._output = "current"
        self.handle.current = amperes

    # Voltage output configuration

    def _voltage_config(self) -> Tuple[VoltageRange, float, Sense]:
        config = self.handle.voltage_config
        return config.range, config.current_limit_mA, config.sense

    def _configure_voltage(self, voltage_range: VoltageRange, limit_mA: float,
                           sense: Sense) -> None:
        if sense == Sense.NEITHER:
            raise ValueError("the instrument names neither sense point; set `sense` first")
        self.handle.configure_voltage(voltage_range, limit_mA, sense)

    @property
    def voltage_range(self) -> VoltageRange:
        """The voltage range: set a full scale in volts (0.01, 0.1, 1, 10,
        100), "auto", or a kt5241.VoltageRange."""
        return self._voltage_config()[0]

    @voltage_range.setter
    def voltage_range(self, value: Union[VoltageRange, float, str]) -> None:
        chosen = _range_of(value, VOLTAGE_RANGES, VoltageRange, "volts")
        _, limit_mA, sense = self._voltage_config()
        self._configure_voltage(chosen, limit_mA, sense)

    @property
    def current_limit(self) -> float:
        """The current limit of voltage output, in amperes (0.1 mA to
        200 mA, to 20 mA on the 100 V range)."""
        return scaled(self._voltage_config()[1], -3)

    @current_limit.setter
    def current_limit(self, amperes: float) -> None:
        voltage_range, _, sense = self._voltage_config()
        self._configure_voltage(voltage_range, scaled(amperes, 3), sense)

    @property
    def sense(self) -> Sense:
        """The sense point of voltage output: "internal" or "external" (or
        a kt5241.Sense)."""
        return self._voltage_config()[2]

    @sense.setter
    def sense(self, value: Union[Sense, str]) -> None:
        if isinstance(value, str):
            word = value.strip().lower()
            if word not in _SENSE_WORDS:
                raise ValueError(f"{value!r} is not a sense point (internal or external)")
            value = _SENSE_WORDS[word]
        voltage_range, limit_mA, _ = self._voltage_config()
        self._configure_voltage(voltage_range, limit_mA, Sense(value))

    # Current output configuration

    @property
    def current_range(self) -> CurrentRange:
        """The current range: set a full scale in amperes (0.001, 0.01,
        0.1), "auto", or a kt5241.CurrentRange."""
        return self.handle.current_config.range

    @current_range.setter
    def current_range(self, value: Union[CurrentRange, float, str]) -> None:
        chosen = _range_of(value, CURRENT_RANGES, CurrentRange, "amperes")
        self.handle.configure_current(chosen, self.handle.current_config.voltage_limit_V)

    @property
    def voltage_limit(self) -> float:
        """The voltage limit of current output, in volts (0.1 V to 180 V,
        to 20 V on the 100 mA range)."""
        return self.handle.current_config.voltage_limit_V

    @voltage_limit.setter
    def voltage_limit(self, volts: float) -> None:
        self.handle.configure_current(self.handle.current_config.range, volts)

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
        """Sets the output last set through this instrument (the voltage, if
        none) to zero, then closes the handle if this instrument opened it
        (or as `close` says).  Closing happens even when the zeroing fails,
        which then raises."""
        handle = self.handle
        close = self._owns_handle if close is None else close
        try:
            if not (self.isShutdown and handle.closed):
                if self._output == "current":
                    handle.current = 0.0
                else:
                    handle.voltage = 0.0
        finally:
            if close:
                handle.close()
            super().shutdown()
