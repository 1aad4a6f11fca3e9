"""The shared case table, tests/client/cases.json (its format:
tests/client/README.md), through the package's own calls: the same file
the C++ client's suite runs (tests/client/case_table_test.cpp), so that the
two judge a setting alike.

The driver is a scripted one at the ctypes level: ctypes functions with the
library's prototypes, bound as the package binds the library, that answer
each call from the case's script.  Each case must make exactly the calls
its script lists, in order, and reach its verdict, earlier errors and
knowledge.

How the package says what the client's outcome holds: a setting that
returns was applied (or, unverified, not verified); one that raises says
its verdict, whether it was sent, its errors and its earlier errors on the
exception, and one that was applied tells of earlier errors in an
EarlierErrorsWarning; `failure` 0 (an answer that is no register value, no
driver call failed) is AnswerError.  The client's status reading is the package's
`status` followed by `errors()`."""

from __future__ import annotations

import ctypes
import json
import sys
import warnings
from typing import Any, Dict, Iterator, List, Optional

import pytest

import kt5241
from kt5241 import _driver, _instrument

from conftest import SOURCE_DIR

CASES = json.loads((SOURCE_DIR / "tests" / "client" / "cases.json").read_text(encoding="utf-8"))
VOLTAGE_SUFFIXES = {int(kt5241.VoltageUnit.UV): "UV", int(kt5241.VoltageUnit.MV): "MV",
                    int(kt5241.VoltageUnit.V): "V"}
CURRENT_SUFFIXES = {int(kt5241.CurrentUnit.UA): "UA", int(kt5241.CurrentUnit.MA): "MA"}
FUNCTION_TYPE = ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE  # type: ignore


class ScriptedDriver:
    """The driver's sixteen functions as ctypes functions that answer from a
    script of exchanges: {"call", "sends", "answer", "status"}."""

    def __init__(self) -> None:
        self.script: List[Dict[str, Any]] = []
        self.departures: List[str] = []
        self._keep = []
        for name, argument_types in _driver._PROTOTYPES.items():
            # The answer buffers and messages arrive as addresses: the
            # script writes into the caller's buffer as the driver does.
            types = [ctypes.c_void_p if kind is ctypes.c_char_p else kind for kind in argument_types]
            function = FUNCTION_TYPE(ctypes.c_int, *types)(getattr(self, "_" + name[len("kt5241_"):]))
            self._keep.append(function)
            setattr(self, name, function)

    def expect(self, exchanges: List[Dict[str, Any]]) -> None:
        self.script = list(exchanges)

    def left_over(self) -> List[str]:
        out = self.departures + [f"never called: {e['call']} {e.get('sends', '')}" for e in self.script]
        self.departures, self.script = [], []
        return out

    def _next(self, call: str, sends: str, answer: Optional[int]) -> int:
        if not self.script:
            self.departures.append(f"not in the script: {call} {sends}")
            return 230
        exchange = self.script.pop(0)
        if exchange["call"] != call or exchange.get("sends", sends) != sends:
            self.departures.append(f"expected {exchange['call']} {exchange.get('sends', '')}, "
                                   f"got {call} {sends}")
        if answer is not None:
            text = exchange.get("answer", "").encode("latin-1")[:_driver.MAX_CMD - 1] + b"\0"
            ctypes.memmove(answer, text, len(text))
        status: int = exchange.get("status", 0)
        return status

    # The openings succeed with instrumentID 1 and are not part of a script.
    @staticmethod
    def _opened(identification: int, text: bytes, instrument_id: Any) -> int:
        ctypes.memmove(identification, text + b"\0", len(text) + 1)
        instrument_id[0] = 1
        return 0

    def _init_gpib(self, address: int, reset: int, identification: int, instrument_id: Any) -> int:
        return self._opened(identification, b"KT,5241 simulator,GPIB05,1.0\n", instrument_id)

    def _init_serial(self, port: int, baud: int, timeout: float, block_check: int, group: int,
                     user: int, identification: int, reset: int, instrument_id: Any) -> int:
        return self._opened(identification, b"KT,5241 simulator,RS12,1.0", instrument_id)

    def _close(self, instrument: int) -> int:
        return 0

    def _local_gpib(self, instrument: int) -> int:
        return self._next("local_gpib", "", None)

    def _set_volt_config(self, instrument: int, voltage_range: int, limit: float, sense: int) -> int:
        return self._next("set_volt_config", "", None)

    def _set_curr_config(self, instrument: int, current_range: int, limit: float) -> int:
        return self._next("set_curr_config", "", None)

    def _get_volt_config(self, instrument: int, *outputs: Any) -> int:
        return self._next("get_volt_config", "", None)

    def _get_curr_config(self, instrument: int, *outputs: Any) -> int:
        return self._next("get_curr_config", "", None)

    # The message the driver makes of a value: "%f" and the unit's suffix.
    def _set_volt_value(self, instrument: int, value: float, unit: int) -> int:
        return self._next("set_volt_value", f"SOUR:VOLT {value:f}{VOLTAGE_SUFFIXES.get(unit, '?')}", None)

    def _set_curr_value(self, instrument: int, value: float, unit: int) -> int:
        return self._next("set_curr_value", f"SOUR:CURR {value:f}{CURRENT_SUFFIXES.get(unit, '?')}", None)

    def _get_volt_value(self, instrument: int, value: Any) -> int:
        return self._next("get_volt_value", "SOUR:VOLT?", None)

    def _get_curr_value(self, instrument: int, value: Any) -> int:
        return self._next("get_curr_value", "SOUR:CURR?", None)

    def _system_error(self, instrument: int, answer: int) -> int:
        return self._next("system_error", "SYST:ERR?", answer)

    def _system_keyboard(self, instrument: int, locked: int) -> int:
        return self._next("system_keyboard", "SYST:KLOC ON" if locked else "SYST:KLOC OFF", None)

    def _send_scpi(self, instrument: int, message: int) -> int:
        return self._next("send_scpi", ctypes.string_at(message).decode("latin-1"), None)

    def _receive_scpi(self, instrument: int, message: int, answer: int) -> int:
        return self._next("receive_scpi", ctypes.string_at(message).decode("latin-1"), answer)


@pytest.fixture
def driver(monkeypatch: pytest.MonkeyPatch) -> Iterator[ScriptedDriver]:
    """The scripted driver in place of the library, bound as the library is,
    and the package's view of the driver-wide state afresh."""
    scripted = ScriptedDriver()
    _driver._bind(scripted, "the scripted driver")  # type: ignore[arg-type]
    monkeypatch.setattr(_driver, "_library", scripted)
    monkeypatch.setattr(_instrument, "_interface", None)
    monkeypatch.setattr(_instrument, "_connections", {})
    monkeypatch.setattr(_instrument, "_deferred_closes", {kt5241.GPIB: set(), kt5241.SERIAL: set()})
    yield scripted


def open_on(link: str) -> kt5241.Instrument:
    return kt5241.open_gpib(5) if link == "gpib" else kt5241.open_serial(1)


def knowledge(source: kt5241.Instrument) -> str:
    connection = source._connection
    if connection.status_unknown:
        return "unknown"
    return "queue_pending" if connection.queue_pending else "clean"


def codes(entries: Any) -> List[int]:
    return [code for code, _ in entries]


def setting(source: kt5241.Instrument, step: Dict[str, Any]) -> None:
    verify = step.get("verify", True)
    what = step["do"]
    if what == "voltage":
        source.set_voltage(step["number"], step["unit"], verify=verify)
    elif what == "current":
        source.set_current(step["number"], step["unit"], verify=verify)
    elif what == "voltage_config":
        source.configure_voltage(step["range"], current_limit_mA=step["limit_mA"],
                                 sense=step["sense"], verify=verify)
    elif what == "current_config":
        source.configure_current(step["range"], voltage_limit_V=step["limit_V"], verify=verify)
    elif what == "lock":
        source.lock_keys(step["locked"], verify=verify)
    else:
        assert what == "send", what
        source.send(step["message"], verify=verify)


def setting_outcome(source: kt5241.Instrument, step: Dict[str, Any]) -> Dict[str, Any]:
    """What the package made of a setting, in the table's members."""
    verify = step.get("verify", True)
    try:
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            setting(source, step)
    except kt5241.Kt5241Error as error:
        outcome: Dict[str, Any] = {"verdict": error.verdict, "sent": error.sent,
                                   "errors": codes(error.errors)}
        earlier = error.earlier
        if isinstance(error, kt5241.InstrumentError):
            outcome["event_status"] = -1 if error.event_status is None else error.event_status
            outcome["condition"] = -1 if error.condition is None else error.condition
        else:
            outcome["failure"] = 0 if isinstance(error, kt5241.AnswerError) else error.status
        if isinstance(error, kt5241.LimitReached):
            outcome["limit"] = error.limit
    else:
        driver_judged = step["do"] in ("voltage", "current") and source.interface == kt5241.GPIB
        outcome = {"verdict": "applied" if verify or driver_judged else "not_verified",
                   "sent": True, "errors": []}
        earlier = source.earlier_errors
        # An applied setting tells of earlier errors in a warning.
        assert [w.message.earlier for w in warned] == ([earlier] if earlier else [])  # type: ignore
    outcome["earlier_errors"] = [] if earlier is None else codes(earlier.errors)
    outcome["earlier_event_status"] = -1 if earlier is None or earlier.event_status is None \
        else earlier.event_status
    return outcome


def query_outcome(source: kt5241.Instrument, step: Dict[str, Any]) -> Dict[str, Any]:
    try:
        answer = source.query(step["message"])
    except kt5241.AnswerCutError as cut:
        return {"completeness": "cut", "answer": cut.answer, "answer_length": len(cut.answer)}
    except kt5241.Kt5241Error as error:
        return {"failure": error.status}
    return {"completeness": "whole", "answer": answer, "answer_length": len(answer)}


def reading_outcome(source: kt5241.Instrument, what: str) -> Dict[str, Any]:
    outcome: Dict[str, Any] = {}
    if what == "status":
        status = source.status
        outcome = {"event_status": status.event_status, "condition": status.questionable_condition}
    outcome["errors"] = codes(source.errors())
    return outcome


def run_step(source: kt5241.Instrument, driver: ScriptedDriver, step: Dict[str, Any]) -> None:
    driver.expect(step.get("exchanges", []))
    what = step["do"]
    if what == "query":
        outcome = query_outcome(source, step)
    elif what in ("status", "errors"):
        outcome = reading_outcome(source, what)
    else:
        outcome = setting_outcome(source, step)
    assert driver.left_over() == []
    outcome["knowledge"] = knowledge(source)
    expect = {key: value for key, value in step.get("expect", {}).items() if key != "by"}
    assert {key: outcome.get(key, "(not said)") for key in expect} == expect


@pytest.mark.parametrize("case", [pytest.param(case, id=case["name"]) for case in CASES["settings"]])
def test_the_package_makes_the_scripts_calls_and_reaches_its_verdict(
        driver: ScriptedDriver, case: Dict[str, Any]) -> None:
    with open_on(case["link"]) as source:
        assert knowledge(source) == "unknown"  # an instrument just opened
        for number, step in enumerate(case["steps"], 1):
            try:
                run_step(source, driver, step)
            except AssertionError as failed:
                raise AssertionError(f"step {number} ({step['do']}): {failed}") from None


@pytest.mark.parametrize("row", [pytest.param(row, id=f"{row['number']!r} {row['unit']}")
                                 for row in CASES["values"]])
def test_a_value_goes_out_in_the_unit_that_carries_it_exactly(driver: ScriptedDriver,
                                                              row: Dict[str, Any]) -> None:
    call = "set_volt_value" if row["quantity"] == "voltage" else "set_curr_value"
    with open_on("gpib") as source:
        set_value = source.set_voltage if row["quantity"] == "voltage" else source.set_current
        if row["sends"] is None:
            driver.expect([])
            with pytest.raises(ValueError, match="has more digits than the driver sends"):
                set_value(row["number"], row["unit"], verify=False)
        else:
            driver.expect([{"call": call, "sends": row["sends"]}])
            set_value(row["number"], row["unit"], verify=False)
        assert driver.left_over() == []
