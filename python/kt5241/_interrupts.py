"""Ctrl-C while the package waits on the instrument.

A driver call cannot be interrupted: Python takes a Ctrl-C only when the
call returns, up to the port time-out (serial) or the 10 s read time-out
(GPIB) later.  A KeyboardInterrupt raised at that moment would lose what the
call did, and a setting whose outcome nobody saw is the worst state to leave
an experiment in.  So while the main thread is in one of the package's
calls, Ctrl-C is noted instead of raised; the call (and the check of a
setting) finishes, and then Interrupted, a KeyboardInterrupt, is raised with
the call's outcome.  The handle keeps it in `interrupted`.

Only Python's own handler is replaced for the time of a call, and only in
the main thread (the one that receives KeyboardInterrupt); a program with a
SIGINT handler of its own keeps it and gets no Interrupted.
"""

from __future__ import annotations

import functools
import importlib
import inspect
import signal
import threading
from typing import Any, Callable, Dict, Optional, Tuple, TypeVar, cast


def _signal_functions() -> Any:
    """The C functions under `signal`: its wrappers cost microseconds a call."""
    try:
        return importlib.import_module("_signal")
    except ImportError:  # pragma: no cover - another Python
        return signal


_sig: Any = _signal_functions()

F = TypeVar("F", bound=Callable[..., Any])


class Interrupted(KeyboardInterrupt):
    """Ctrl-C came while the package waited on the instrument.  The package
    let the call finish first: `call` names it, `outcome` says how it ended
    ("applied" for a setting, "completed" for a read, "opened and closed
    again" for an opening, or the text of the exception it ended with, which
    is also `error`)."""

    def __init__(self, call: str, outcome: str, error: Optional[BaseException] = None):
        self.call = call
        self.outcome = outcome
        self.error = error
        super().__init__(f"Ctrl-C during {call}, which finished first: {outcome}")

    def __reduce__(self) -> Any:
        return (type(self), (self.call, self.outcome, self.error))


_MAIN = threading.main_thread()
_SIGINT = int(signal.SIGINT)
_DEFAULT = signal.default_int_handler
_inside = False  # the main thread is in a guarded call (nested ones add nothing)
_noted = 0  # Ctrl-Cs that came during it


def _note(number: int, frame: Any) -> None:
    global _noted
    _noted += 1


def _outcome(kind: str, error: Optional[BaseException], verified: bool) -> str:
    """How a call ended, in the words of a setting's verdict."""
    from ._errors import InstrumentError, LimitReached, LinkError, Kt5241Error
    if error is None:
        if kind == "setting":
            return "applied" if verified else "sent (not verified)"
        return {"open": "opened, and closed again"}.get(kind, "completed")
    text = f"{type(error).__name__}: {error}"
    if kind != "setting" or not isinstance(error, Kt5241Error):
        return f"failed: {text}"
    if error.sent is False:
        return f"not sent: {text}"
    if isinstance(error, LimitReached):
        return f"applied at a limit: {text}"
    if isinstance(error, InstrumentError) and error.verdict != "failed":
        return f"refused: {text}"
    if isinstance(error, LinkError) or error.verdict == "unknown":
        return f"unknown (it may have been applied): {text}"
    return f"not sent: {text}"


def guarded(kind: str) -> Callable[[F], F]:
    """Makes a method of a handle, or an opener, finish before a Ctrl-C is
    raised (see the module).  `kind` is "setting", "read", "open" or
    "close": it words the outcome.  A handle keeps the Interrupted in its
    connection; an opener closes the instrument it opened."""

    def decorate(method: F) -> F:
        @functools.wraps(method)
        def run(*args: Any, **kwargs: Any) -> Any:
            global _inside, _noted
            if (_inside or threading.current_thread() is not _MAIN
                    or _sig.getsignal(_SIGINT) is not _DEFAULT):
                return method(*args, **kwargs)
            _inside, _noted = True, 0
            _sig.signal(_SIGINT, _note)
            try:
                result = method(*args, **kwargs)
            except BaseException as error:
                noted = _restore()
                if not noted or isinstance(error, KeyboardInterrupt):
                    raise
                raise _interrupted(kind, method, args, kwargs, error) from error
            if _restore():
                if kind == "open":
                    result.close()
                raise _interrupted(kind, method, args, kwargs, None)
            return result

        return cast(F, run)

    return decorate


def _interrupted(kind: str, method: Callable[..., Any], args: Tuple[Any, ...],
                 kwargs: Dict[str, Any], error: Optional[BaseException]) -> Interrupted:
    verified = False
    if kind == "setting" and args:
        try:
            verify = inspect.signature(method).bind(*args, **kwargs).arguments.get("verify")
        except TypeError:
            verify = None
        verified = bool(args[0].verify if verify is None else verify)
    interrupted = Interrupted(method.__name__, _outcome(kind, error, verified), error)
    connection = getattr(args[0], "_connection", None) if args else None
    if connection is not None:
        connection.interrupted = interrupted
    return interrupted


def _restore() -> int:
    """Puts Python's handler back; the number of Ctrl-Cs noted."""
    global _inside
    _sig.signal(_SIGINT, _DEFAULT)
    _inside = False
    return _noted
