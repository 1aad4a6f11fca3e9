"""The package's exceptions, the texts of the driver's status codes, and the
choice of exception for a status.

Every status the driver returns raises a Kt5241Error; its subclasses say what
kind of failure it was, so that a script can catch the ones it can handle:

    Kt5241Error                     any non-zero status: .status, .function, .text
      ArgumentError (ValueError)    -1 to -7: an argument failed the driver's range test
      MessageError (ValueError)     235, 240: a message the driver will not send
      PortError (OSError)           the serial port service's errors (-101 ...)
      LinkError (OSError)           the exchange with the instrument failed
        ReplyTimeoutError (TimeoutError)  231: no reply or answer in time
      NotReachableError             232: not this handle's instrument now
        InstrumentClosedError, InterfaceChangedError
      AnswerError                   236: an answer without the number it should hold
      AnswerCutError                239: an answer longer than the driver delivers
      InstrumentError               312: the instrument refused a setting
        LimitReached                310, 311: the level stands, held by a limit

A setting's exception also says what became of the setting (`verdict`,
`sent`, `errors`) and what the status held before it (`earlier`).  An
applied setting that found earlier errors issues an EarlierErrorsWarning.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Sequence, Tuple, Type

from ._codes import PORT_ERRORS, STATUS_CODES, TESTED_ARGUMENTS, StatusCode

ANSWER_CUT = StatusCode.ERR_ANSWER_CUT
RESERVED_BYTE = StatusCode.ERR_RESERVED_BYTE

LINK_FAILURES = frozenset({
    StatusCode.ERR_DEVICE_CLEAR, StatusCode.ERR_WRITE, StatusCode.ERR_READ,
    StatusCode.ERR_ADDRESS, StatusCode.ERR_LOCAL, StatusCode.ERR_EOS_MODE,
    StatusCode.ERR_RETRY_LIMIT, StatusCode.ERR_EOT,
})
LIMITS: Dict[int, str] = {StatusCode.ERR_VOLTAGE: "voltage", StatusCode.ERR_CURRENT: "current"}
INSTRUMENT_VERDICTS = (StatusCode.ERR_VOLTAGE, StatusCode.ERR_CURRENT, StatusCode.ERR_EXECUTION)


def is_argument_test(status: int) -> bool:
    return -7 <= status <= -1


def nothing_sent(status: int) -> bool:
    """Whether the driver refused a call before anything went out: an
    argument test, a message it will not send, a null pointer, an instrument
    it has not open."""
    return is_argument_test(status) or status in (
        StatusCode.ERR_MESSAGE_TOO_LONG, RESERVED_BYTE, StatusCode.ERR_NULL_POINTER,
        StatusCode.ERR_NOT_OPEN)


def status_text(status: int, function: Optional[str] = None) -> str:
    """The plain-language text of a status code of `function`."""
    if status in STATUS_CODES:
        return STATUS_CODES[status][1]
    if status in PORT_ERRORS:
        return PORT_ERRORS[status][1]
    if is_argument_test(status):
        name = tested_argument(status, function)
        if name is not None:
            return f"argument {name} is out of range"
        return f"the argument tested {-status}. is out of range"
    # The words of the instrument client (client/status_text.cpp).
    if status < 0:
        return "an unlisted error of the serial port service"
    return "an unlisted status code"


def tested_argument(status: int, function: Optional[str]) -> Optional[str]:
    """The C name of the argument that status -n of `function` names."""
    names = TESTED_ARGUMENTS.get(function or "", ())
    if is_argument_test(status) and -status <= len(names):
        return names[-status - 1]
    return None


def _rebuild(cls: Type[Kt5241Error], args: Tuple[Any, ...],
             state: Dict[str, Any]) -> Kt5241Error:
    error = cls.__new__(cls, *args)
    error.args = args
    error.__dict__.update(state)
    return error


class Kt5241Error(Exception):
    """A non-zero status code: `status` (an int; `code` gives it as a
    StatusCode where the header lists it), the C `function` that returned it
    (or that the package refused to call), and `text`, what it means.

    Raised by a setting, it also says what became of the setting:
    `verdict` ("refused", "applied_at_limit", "unknown": it went out and the
    check did not answer, "failed": the call failed; None for other calls),
    `sent` (whether the setting's call was made), `earlier` (an
    EarlierErrors: what the instrument's status held before the setting,
    never this setting's; None when it was not read) and `errors` (the error
    queue entries read for this setting, as (code, message))."""

    verdict: Optional[str] = None
    sent: Optional[bool] = None
    earlier: Any = None  # an EarlierErrors, or None

    def __init__(self, status: int, function: str, text: Optional[str] = None,
                 errors: Sequence[Tuple[int, str]] = ()):
        self.status = status
        self.function = function
        self.text = status_text(status, function) if text is None else text
        self.errors: List[Tuple[int, str]] = [(int(code), str(message))
                                              for code, message in errors]
        super().__init__(f"{function}: {self.text} (status {status})")

    def _judged(self, verdict: str, sent: bool, earlier: Any, addition: str = "",
                errors: Optional[Sequence[Tuple[int, str]]] = None) -> "Kt5241Error":
        """This exception as the outcome of a setting, with `addition`
        appended to its text."""
        self.verdict, self.sent, self.earlier = verdict, sent, earlier
        if errors is not None:
            self.errors = [(int(code), str(message)) for code, message in errors]
        if addition:
            self.text += addition
            self.args = (f"{self.function}: {self.text} (status {self.status})",)
        return self

    @property
    def code(self) -> int:
        """`status` as a StatusCode member, or the plain int for an argument
        test and a code the header does not list."""
        try:
            return StatusCode(self.status)
        except ValueError:
            return self.status

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt with its attributes, whatever its constructor takes, so that
        # it survives pickling (multiprocessing, concurrent.futures).
        return (_rebuild, (type(self), self.args, self.__dict__))


class ArgumentError(Kt5241Error, ValueError):
    """An argument failed the driver's range test (status -1 to -7); nothing
    was sent.  `argument` is its C name, as in the header ("currentLimitmA",
    "voltageRange").  Also a ValueError, as the package's own checks are."""

    def __init__(self, status: int, function: str, text: Optional[str] = None):
        self.argument = tested_argument(status, function)
        super().__init__(status, function, text)


class MessageError(Kt5241Error, ValueError):
    """The driver refused to send a message: longer than 100 characters
    (235), or holding a byte the link reserves for its framing (240).
    Nothing was sent."""


class PortError(Kt5241Error, OSError):
    """The serial port could not be opened or configured (the port service's
    codes, -101 and below): missing device, not a serial line, held by
    another program (-110), ..."""


class LinkError(Kt5241Error, OSError):
    """The exchange with the instrument failed: a GPIB write or read, the
    device clear, the serial line's NAKs (300) or EOT (301).  For a setting,
    whether the instrument took it is unknown unless the text says so."""


class ReplyTimeoutError(LinkError, TimeoutError):
    """Status 231: the instrument's answer or reply did not come in time (or
    the serial replies were neither ACK, NAK nor EOT).  A setting went out;
    whether it was applied is unknown."""


class NotReachableError(Kt5241Error):
    """Status 232: the handle cannot reach its instrument now.  The package
    raises it before anything is sent (closed, or the driver is on the other
    interface); the driver returns it for an instrument it has not open."""

    def __init__(self, function: str, text: Optional[str] = None,
                 status: int = StatusCode.ERR_NOT_OPEN):
        super().__init__(status, function, text)


class InstrumentClosedError(NotReachableError):
    """The instrument was closed: by this handle, by another handle of the
    same instrument, or by the driver when an opening failed."""


class InterfaceChangedError(NotReachableError):
    """The driver reaches every instrument over one interface, the one of the
    latest opening; this handle's instrument is on the other one.  Opening
    any instrument of its link makes it reachable again."""


class AnswerError(Kt5241Error):
    """Status 236: an answer does not hold what its query gives (a number,
    an error queue entry)."""

    def __init__(self, function: str, text: Optional[str] = None):
        super().__init__(StatusCode.ERR_NO_NUMBER, function, text)


class AnswerCutError(Kt5241Error):
    """Status 239: the answer is longer than the driver delivers (over GPIB
    99 bytes, over the serial line 97 characters).  `answer` holds the start
    that was delivered, without a line end (query, system_error; empty for a
    read-back, which takes no number from it)."""

    def __init__(self, function: str, answer: str, text: Optional[str] = None):
        self.answer = answer
        super().__init__(ANSWER_CUT, function, text)


def format_entry(entry: Tuple[int, str]) -> str:
    """An error queue entry as the instrument words it: -222,"Data out of range"."""
    return f'{entry[0]},"{entry[1]}"'


class InstrumentError(Kt5241Error):
    """The instrument did not carry out a setting (status 312), or reports
    errors (check_errors).

    `errors` holds the entries read from its error queue as (code, message)
    pairs, `event_status` and `condition` the registers read ("*ESR?",
    "STAT:QUES:COND?"; None where not read)."""

    def __init__(self, status: int, function: str, errors: Sequence[Tuple[int, str]] = (),
                 event_status: Optional[int] = None, condition: Optional[int] = None):
        self.event_status = event_status
        self.condition = condition
        text = status_text(status)
        if errors:
            text += ": " + "; ".join(format_entry(entry) for entry in errors)
        super().__init__(status, function, text + self._consequence(), errors)

    def _consequence(self) -> str:
        return ""


class LimitReached(InstrumentError):
    """Status 310 or 311: the output runs into its voltage or current limit.
    The instrument kept the level: it stands, and the limit holds the
    output, so a sweep into compliance can go on.

    `limit` is "voltage" (310) or "current" (311); `output` the quantity of
    `level` ("voltage" in V, "current" in A), the set-point that stands, or
    None where it is not known."""

    def __init__(self, status: int, function: str, errors: Sequence[Tuple[int, str]] = (),
                 event_status: Optional[int] = None, condition: Optional[int] = None,
                 output: Optional[str] = None, level: Optional[float] = None):
        self.limit = LIMITS.get(status, "")
        self.output = output
        self.level = level
        super().__init__(status, function, errors, event_status, condition)

    def _consequence(self) -> str:
        if self.level is None or self.output is None:
            return f"; the level stands, held by the {self.limit} limit"
        unit = "V" if self.output == "voltage" else "A"
        return f"; the {self.output} stands at {self.level:g} {unit}, held by the {self.limit} limit"


def error_for(status: int, function: str) -> Kt5241Error:
    """The exception for a status a driver function returned (not 310 to
    312, whose exceptions carry what the package read from the instrument)."""
    if is_argument_test(status):
        return ArgumentError(status, function)
    if status < 0:
        return PortError(status, function)
    if status == StatusCode.ERR_READ:
        return ReplyTimeoutError(status, function)
    if status in LINK_FAILURES:
        return LinkError(status, function)
    if status == StatusCode.ERR_NOT_OPEN:
        return NotReachableError(function)
    if status in (StatusCode.ERR_MESSAGE_TOO_LONG, RESERVED_BYTE):
        return MessageError(status, function)
    if status == StatusCode.ERR_NO_NUMBER:
        return AnswerError(function)
    if status == ANSWER_CUT:  # a read-back: no number is taken from the start
        return AnswerCutError(function, "")
    return Kt5241Error(status, function)


class EarlierErrorsWarning(UserWarning):
    """A verified setting was applied, and before it the instrument's status
    held errors that something earlier left (an unverified call, a failed
    call, a query, another program): `earlier` is that EarlierErrors,
    `function` the setting's C function.  They are never the setting's; a
    setting that raises carries them in its exception's `earlier` instead."""

    def __init__(self, function: str, earlier: Any):
        self.function = function
        self.earlier = earlier
        super().__init__(f"{function}: before it, {earlier}")

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, self.earlier))


class LibraryError(OSError):
    """The driver library cannot be loaded: the file named (by KT5241_LIBRARY,
    or found), and what is wrong with it."""
