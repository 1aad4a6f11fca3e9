"""What the package makes of the instrument's answers beyond one driver call,
built from the instrument client's tables (_tables.py, generated from
client/include/kt5241/client/tables.h) so that it judges a setting as the
kt5241 tool, the panel and the Tango server do: the words and roles of the
status bits, the classes of error queue codes, the bound on reading the
queue, the names of the verdicts, and the unit a value goes out in.  The
shared case table (tests/client/cases.json) holds both to it."""

from __future__ import annotations

import re
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation, localcontext
from typing import Any, Dict, Optional, Sequence, Tuple

from . import _tables
from ._driver import c_double
from ._errors import AnswerError

# The status registers' bits in words: (bit, words).
EVENT_STATUS_BITS = tuple((bit, words) for _, bit, words, _ in _tables.EVENT_BITS)
QUESTIONABLE_BITS = tuple((bit, words) for _, bit, words, _ in _tables.CONDITION_BITS)


def _bits_of(role: str) -> int:
    bits = 0
    for _, bit, _, row_role in _tables.EVENT_BITS:
        if row_role == role:
            bits |= bit
    return bits


# A query, execution or command error: the instrument did not execute (all
# of) the message.  A device-dependent error: a limit reached when the
# questionable condition names one, else a refusal too.  A refusal outweighs
# a limit.
REFUSAL_BITS = _bits_of("REFUSAL")
DEVICE_BITS = _bits_of("DEVICE")
ERROR_BITS = REFUSAL_BITS | DEVICE_BITS

_CONSTANTS: Dict[str, int] = {name: value for name, value, _ in _tables.CONSTANTS}
# An instrument whose error queue never answers code 0 cannot hold a call.
QUEUE_BOUND = _CONSTANTS["QUEUE_BOUND"]
DECIMALS = _CONSTANTS["DECIMALS"]
BINARY_NOISE_EXPONENT = _CONSTANTS["BINARY_NOISE_EXPONENT"]

# The verdicts of a setting by their names in the tables ("applied", ...),
# and their words.
VERDICT_WORDS: Dict[str, str] = {name: words for _, name, words in _tables.VERDICTS}
_VERDICT_NAMES = {constant: name for constant, name, _ in _tables.VERDICTS}
APPLIED = _VERDICT_NAMES["APPLIED"]
APPLIED_AT_LIMIT = _VERDICT_NAMES["APPLIED_AT_LIMIT"]
REFUSED = _VERDICT_NAMES["REFUSED"]
UNKNOWN = _VERDICT_NAMES["UNKNOWN"]
NOT_VERIFIED = _VERDICT_NAMES["NOT_VERIFIED"]
FAILED = _VERDICT_NAMES["FAILED"]


def words(value: int, bits: Sequence[Tuple[int, str]]) -> Tuple[str, ...]:
    """The words of the bits set in `value`, lowest first; a bit without a
    meaning as "bit 256"."""
    names = dict(bits)
    return tuple(names.get(1 << n, f"bit {1 << n}") for n in range(value.bit_length())
                 if value & (1 << n))


def limit_of(condition: Optional[int]) -> Optional[str]:
    """"voltage" or "current": the quantity whose limit the lowest set bit of
    a questionable condition names; None when none does."""
    if condition is None or condition <= 0:
        return None
    for _, bit, _, quantity in _tables.CONDITION_BITS:
        if condition & bit:
            return str(quantity)
    return None


def condition_of_limit(quantity: str) -> int:
    """The questionable condition bit of a quantity's limit."""
    return next(bit for _, bit, _, name in _tables.CONDITION_BITS if name == quantity)


def refuses(code: int) -> bool:
    """Whether an error queue code is of a class that refuses a setting (a
    command, execution or query error); codes of no class count as
    device-dependent."""
    for _, lowest, highest, _, role in _tables.ERROR_CLASSES:
        if lowest <= code <= highest:
            return role == "REFUSAL"
    return False


# Answers

_REGISTER = re.compile(r"\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?[ \t]*")
_ERROR_ENTRY = re.compile(r"\s*([+-]?\d+)\s*(?:,\s*(.*?))?\s*$", re.DOTALL)


def register_value(query: str, answer: str) -> int:
    """The whole number a register query ("*ESR?") answered (NR1, or a whole
    NR2/NR3 from 0 to 65535).  An answer that is no register value is no
    answer: AnswerError."""
    if _REGISTER.fullmatch(answer):
        number = float(answer)
        if 0 <= number <= 65535 and number == int(number):
            return int(number)
    raise AnswerError("kt5241_receive_scpi",
                      f"the answer {answer!r} to {query} is not a register value")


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
# driver has that unit and its six decimals carry the value exactly, else in
# the coarsest unit that carries it exactly; when none does it is not sent.
# A double is taken as the shortest decimal that is that double, so 1e-7 V
# goes out as 0.000100 mV.  A double whose decimal no unit carries is binary
# arithmetic's noise on the value meant (0.1 + 0.2 V is 0.30000000000000004
# V): it goes out rounded to the finest unit's last decimal (1e-12 V or A)
# when that moves it by at most 10**BINARY_NOISE_EXPONENT of itself, as
# 0.3 V here; what it would move further (1e-13 V, which would go out as 0)
# is not sent.

# (power of ten, the driver's unit index), coarsest first.
VOLTAGE_UNITS = tuple((power, index) for _, index, _, _, power in _tables.VOLTAGE_UNITS)
CURRENT_UNITS = tuple((power, index) for _, index, _, _, power in _tables.CURRENT_UNITS)
UNIT_WORDS = {("V", power): people for _, _, _, people, power in _tables.VOLTAGE_UNITS}
UNIT_WORDS.update({("A", power): people for _, _, _, people, power in _tables.CURRENT_UNITS})
# The finest step a value can go out in, as a number of decimals of V or A.
FINEST_DECIMALS = DECIMALS - min(power for power, _ in VOLTAGE_UNITS + CURRENT_UNITS)
_MOST_DIGITS = 40  # no double carries more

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


def _fixed_text(value: Decimal) -> Optional[str]:
    """The driver's text of `value` ("%f", six decimals) when those carry it
    exactly; None when they do not."""
    sign, digits, exponent = value.normalize().as_tuple()
    if not isinstance(exponent, int):
        return None
    if value.is_zero():
        return "0." + "0" * DECIMALS
    if exponent < -DECIMALS or len(digits) + exponent > _MOST_DIGITS:
        return None
    text = f"{value:.{DECIMALS}f}"
    number = float(text)
    # The driver prints the double it receives; it must print this text.
    return text if f"{number:.{DECIMALS}f}" == text else None


def _without_noise(exact: Decimal, units: Sequence[Tuple[int, int]]) -> Optional[Decimal]:
    """`exact` rounded to the finest unit's last decimal, when that moves it
    by no more than binary noise; None when it would move it further."""
    step = Decimal(1).scaleb(min(unit[0] for unit in units) - DECIMALS)
    with localcontext() as context:
        context.prec = _MOST_DIGITS + 20
        try:
            rounded = exact.quantize(step, rounding=ROUND_HALF_UP)
        except InvalidOperation:
            return None
        if rounded.is_zero() or abs(rounded - exact) > abs(exact).scaleb(BINARY_NOISE_EXPONENT):
            return None
    return rounded


def driver_value(name: str, value: Any, power: int,
                 units: Sequence[Tuple[int, int]], symbol: str) -> Tuple[float, int, int]:
    """(number, unit index, power of ten of that unit) for the driver, of
    `value` given in 10**power of the base unit; `units` are the driver's,
    (power, index) coarsest first.  ValueError when no unit carries it
    exactly; nothing is sent then."""
    number = c_double(name, value)
    exact = Decimal(repr(number)).scaleb(power)  # the shortest decimal that is `number`
    candidates = [unit for unit in units if unit[0] == power] + list(units)
    for value_ in (exact, _without_noise(exact, units)):
        if value_ is None:
            continue
        for unit_power_, index in candidates:
            text = _fixed_text(value_.scaleb(-unit_power_))
            if text is not None:
                return float(text), index, unit_power_
    given = next(prefix for prefix, p in _PREFIXES.items() if p == power) + symbol
    names = ", ".join(UNIT_WORDS[(symbol, unit[0])] for unit in units)
    hint = f"; round it, e.g. to {FINEST_DECIMALS + power} decimals" if abs(exact) < 1000 else ""
    raise ValueError(f"{name} {number!r} {given} has more digits than the driver sends "
                     f"({DECIMALS} decimals of {names}){hint}; nothing was sent")


def sendable(value: float) -> float:
    """`value` in V or A on the finest step a value goes out in (1e-12), for
    levels the package computes itself (the steps of a ramp)."""
    return round(value, FINEST_DECIMALS)
