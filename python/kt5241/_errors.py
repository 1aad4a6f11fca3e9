"""The package's exceptions and the texts of the driver's status codes."""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple

from ._codes import PORT_ERRORS, STATUS_CODES, TESTED_ARGUMENTS

NOT_OPEN = 232  # kt5241_ERR_NOT_OPEN
NO_NUMBER = 236  # kt5241_ERR_NO_NUMBER
VOLTAGE_LIMIT = 310  # kt5241_ERR_VOLTAGE
CURRENT_LIMIT = 311  # kt5241_ERR_CURRENT
EXECUTION_ERROR = 312  # kt5241_ERR_EXECUTION
INSTRUMENT_VERDICTS = (VOLTAGE_LIMIT, CURRENT_LIMIT, EXECUTION_ERROR)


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
    """A non-zero status code: `status`, the C `function` that returned it
    (or that the package did not call), and `text`, what it means."""

    def __init__(self, status: int, function: str, text: Optional[str] = None):
        self.status = status
        self.function = function
        self.text = status_text(status, function) if text is None else text
        super().__init__(f"{function}: {self.text} (status {status})")

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt from its arguments, so that it survives pickling
        # (multiprocessing, concurrent.futures).
        return (type(self), (self.status, self.function, self.text))


class NotReachableError(Kt5241Error):
    """The package refused the call before anything was sent: the handle
    cannot reach its instrument now (status 232, the instrument is not open
    on the driver's current interface)."""

    def __init__(self, function: str, text: str, status: int = NOT_OPEN):
        super().__init__(status, function, text)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, self.text, self.status))


class InstrumentClosedError(NotReachableError):
    """The instrument was closed: by this handle, by another handle of the
    same instrument, or by the driver when an opening failed."""


class InterfaceChangedError(NotReachableError):
    """The driver reaches every instrument over one interface, the one of the
    latest opening; this handle's instrument is on the other one.  Opening
    any instrument of its link makes it reachable again."""


class AnswerError(Kt5241Error):
    """The instrument's answer to a status or error query is not what that
    query gives (status 236)."""

    def __init__(self, function: str, text: str):
        super().__init__(NO_NUMBER, function, text)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, self.text))


def format_entry(entry: Tuple[int, str]) -> str:
    """An error queue entry as the instrument words it: -222,"Data out of range"."""
    return f'{entry[0]},"{entry[1]}"'


class InstrumentError(Kt5241Error):
    """The instrument did not carry out a setting, or reports errors.

    `status` is 310 or 311 when the output reached its voltage or current
    limit, else 312; `errors` holds the entries read from its error queue as
    (code, message) pairs, `event_status` and `condition` the registers read
    ("*ESR?", "STAT:QUES:COND?"; None where not read)."""

    def __init__(self, status: int, function: str, errors: Sequence[Tuple[int, str]] = (),
                 event_status: Optional[int] = None, condition: Optional[int] = None):
        self.errors = [(int(code), str(message)) for code, message in errors]
        self.event_status = event_status
        self.condition = condition
        text = status_text(status)
        if self.errors:
            text += ": " + "; ".join(format_entry(entry) for entry in self.errors)
        super().__init__(status, function, text)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.status, self.function, self.errors, self.event_status,
                             self.condition))
