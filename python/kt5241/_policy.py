"""What the package makes of the instrument's answers beyond one driver call:
the verdict on a setting from its status registers, the words of their
bits, the bound on reading the error queue, and the unit a value goes out
in.  It is kept apart from the calls themselves so that it can be replaced
by tables shared with the other front ends."""

from __future__ import annotations

import re
from decimal import Decimal
from typing import Any, Callable, Optional, Sequence, Tuple

from ._codes import StatusCode
from ._driver import c_double
from ._errors import AnswerError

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
REFUSAL_BITS = _QUERY_ERROR | _DEVICE_DEPENDENT | _EXECUTION | _COMMAND_ERROR
_VOLTAGE_CONDITION, _CURRENT_CONDITION = 1, 2

# An instrument whose error queue never answers code 0 cannot hold a call.
MOST_ERROR_ENTRIES = 32


def words(value: int, bits: Sequence[Tuple[int, str]]) -> Tuple[str, ...]:
    """The words of the bits set in `value`; unknown bits as "bit 16"."""
    known = {bit for bit, _ in bits}
    found = [word for bit, word in bits if value & bit]
    found += [f"bit {1 << n}" for n in range(value.bit_length())
              if value & (1 << n) and (1 << n) not in known]
    return tuple(found)


def setting_verdict(event_status: int,
                    read_condition: Callable[[], int]) -> Tuple[int, Optional[int]]:
    """(status, condition) of a setting from the event status read after it:
    0 when no error bit is set; 310 or 311 when only the device-dependent bit
    is (a limit reached: the questionable condition, read through
    `read_condition`, says which); 312 otherwise."""
    if not event_status & REFUSAL_BITS:
        return StatusCode.SUCCESS, None
    if event_status & _DEVICE_DEPENDENT and not event_status & _EXECUTION:
        condition = read_condition()
        if condition & _VOLTAGE_CONDITION:
            return StatusCode.ERR_VOLTAGE, condition
        if condition & _CURRENT_CONDITION:
            return StatusCode.ERR_CURRENT, condition
        return StatusCode.ERR_EXECUTION, condition
    return StatusCode.ERR_EXECUTION, None


# Answers

_LEADING_INTEGER = re.compile(r"\s*([+-]?\d+)")
_ERROR_ENTRY = re.compile(r"\s*([+-]?\d+)\s*(?:,\s*(.*?))?\s*$", re.DOTALL)


def register_value(query: str, answer: str) -> int:
    """The number a register query ("*ESR?") answered."""
    match = _LEADING_INTEGER.match(answer)
    if not match:
        raise AnswerError("kt5241_receive_scpi",
                          f"the answer {answer!r} to {query} holds no number")
    return int(match.group(1))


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


# Units.  A value goes to the driver in the unit it was given in when the
# driver has that unit and its six decimals carry the value, else in the
# coarsest unit that carries it, else in the finest (micro).  So 1e-7 V is
# sent as 0.0001 mV and not as 0.000000 V.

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
        in_unit = exact.scaleb(-unit_power_)
        if _carries(in_unit):
            return float(in_unit), int(unit)
    finest_power, finest = units[-1]
    return float(exact.scaleb(-finest_power)), int(finest)
