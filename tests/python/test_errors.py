"""Kt5241Error for the driver's non-zero statuses: the status, the C function
that returned it and the text, for argument tests, driver and instrument
errors and errors of the serial port; and the subclass a script catches for
each kind, over both links."""

from __future__ import annotations

import pickle
import subprocess
import sys
from typing import Callable, Dict, List, Optional, Tuple

import pytest

import kt5241
from kt5241 import CurrentRange, CurrentUnit, VoltageRange, VoltageUnit

from conftest import SERIAL_INSTRUMENTS, SERIAL_PORT, Link, known_clean

Codes = Dict[str, Dict[int, Tuple[str, str]]]


def expected_text(codes: Codes, status: int, argument: Optional[str]) -> str:
    if argument is not None:
        return f"argument {argument} is out of range"
    if status in codes["status"]:
        return codes["status"][status][1]
    return codes["port"][status][1]


# The exception a script catches for each status, and what else it is.
KINDS: Dict[int, Tuple[type, ...]] = {
    **{-n: (kt5241.ArgumentError, ValueError) for n in range(1, 8)},
    **{code: (kt5241.PortError, OSError) for code in range(-110, -100)},
    224: (kt5241.LinkError, OSError),
    230: (kt5241.LinkError, OSError),
    231: (kt5241.ReplyTimeoutError, kt5241.LinkError, TimeoutError, OSError),
    235: (kt5241.MessageError, ValueError),
    300: (kt5241.LinkError, OSError),
    301: (kt5241.LinkError, OSError),
}


def check(error: kt5241.Kt5241Error, codes: Codes, status: int, function: str,
          argument: Optional[str] = None) -> None:
    text = expected_text(codes, status, argument)
    assert (error.status, error.function, error.text) == (status, function, text)
    assert str(error) == f"{function}: {text} (status {status})"
    kinds = KINDS.get(status, (kt5241.Kt5241Error,))
    assert isinstance(error, kinds) and all(isinstance(error, kind) for kind in kinds), \
        type(error).__mro__
    assert error.code == status
    if argument is not None:
        assert isinstance(error, kt5241.ArgumentError) and error.argument == argument
    else:
        assert type(error.code) is kt5241.StatusCode


# What each call gives for an argument out of range: the status names the
# argument by its place in the function's order of tests.
ARGUMENT_ERRORS = [
    ("range", lambda s: s.configure_voltage(6, current_limit_mA=50.0),
     -2, "kt5241_set_volt_config", "voltageRange"),
    ("sense", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=50.0, sense=2),
     -3, "kt5241_set_volt_config", "voltageSense"),
    ("sense-before-limit", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=500.0, sense=2),
     -3, "kt5241_set_volt_config", "voltageSense"),
    ("limit-of-100V", lambda s: s.configure_voltage(VoltageRange.R100V, current_limit_mA=200.0),
     -4, "kt5241_set_volt_config", "currentLimitmA"),
    ("limit-0.1mA", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=0.1),
     -4, "kt5241_set_volt_config", "currentLimitmA"),
    ("current-range", lambda s: s.configure_current(4, 1.0),
     -2, "kt5241_set_curr_config", "currentRange"),
    ("limit-of-100mA", lambda s: s.configure_current(CurrentRange.R100MA, 180.0),
     -3, "kt5241_set_curr_config", "voltageLimitV"),
    ("voltage-unit", lambda s: s.set_voltage(1.0, 3),
     -2, "kt5241_set_volt_value", "voltageUnit"),
    ("current-unit", lambda s: s.set_current(1.0, 2),
     -2, "kt5241_set_curr_value", "currentUnit"),
]


@pytest.mark.parametrize("call, status, function, argument",
                         [pytest.param(*row[1:], id=row[0]) for row in ARGUMENT_ERRORS])
def test_an_argument_out_of_range_names_it_and_sends_nothing(
        link: Link, source: kt5241.Instrument, header_codes: Codes,
        call: Callable[[kt5241.Instrument], None], status: int, function: str,
        argument: str) -> None:
    known_clean(link, source)
    with pytest.raises(kt5241.Kt5241Error) as raised:
        call(source)
    check(raised.value, header_codes, status, function, argument)
    assert (raised.value.verdict, raised.value.sent) == ("failed", False)
    assert link.log() == []


# Every call on an instrument number outside 1..10 fails its first test.
INSTRUMENT_CALLS = [
    ("voltage_config", lambda s: s.voltage_config, "kt5241_get_volt_config"),
    ("current_config", lambda s: s.current_config, "kt5241_get_curr_config"),
    ("voltage", lambda s: s.voltage, "kt5241_get_volt_value"),
    ("current_mA", lambda s: s.current_mA, "kt5241_get_curr_value"),
    ("system_error", lambda s: s.system_error(), "kt5241_system_error"),
    # unverified: a verified setting would read the status first
    ("lock_keys", lambda s: s.lock_keys(verify=False), "kt5241_system_keyboard"),
    ("go_to_local", lambda s: s.go_to_local(), "kt5241_local_gpib"),
    ("close", lambda s: s.close(), "kt5241_close"),
]


@pytest.mark.parametrize("number", [0, 11])
@pytest.mark.parametrize("call, function",
                         [pytest.param(*row[1:], id=row[0]) for row in INSTRUMENT_CALLS])
def test_an_instrument_number_outside_the_table_is_argument_instrumentID(
        gpib_source: kt5241.Instrument, header_codes: Codes, number: int,
        call: Callable[[kt5241.Instrument], object], function: str) -> None:
    # A handle made by hand, for a number the package did not open, on the
    # interface of the latest opening: the driver tests the number.
    instrument = kt5241.Instrument(number, kt5241.GPIB, "")
    with pytest.raises(kt5241.Kt5241Error) as raised:
        call(instrument)
    check(raised.value, header_codes, -1, function, "instrumentID")


OPEN_ERRORS = [
    ("gpib-address", lambda: kt5241.open_gpib(31), -1, "kt5241_init_gpib", "address"),
    ("gpib-nobody-there", lambda: kt5241.open_gpib(9), 230, "kt5241_init_gpib", None),
    ("gpib-nobody-to-clear", lambda: kt5241.open_gpib(9, reset=True),
     224, "kt5241_init_gpib", None),
    ("com-port", lambda: kt5241.open_serial(5), -1, "kt5241_init_serial", "COMPort"),
    ("baud-rate", lambda: kt5241.open_serial(1, baud_rate=300),
     -2, "kt5241_init_serial", "baudRate"),
    ("timeout", lambda: kt5241.open_serial(1, timeout=-1.0),
     -3, "kt5241_init_serial", "timeout_seconds"),
    ("group", lambda: kt5241.open_serial(1, group=16), -5, "kt5241_init_serial", "groupAddress"),
    ("user", lambda: kt5241.open_serial(1, user=-1), -6, "kt5241_init_serial", "userAddress"),
    ("serial-nobody-there", lambda: kt5241.open_serial(1, timeout=0.2, group=5, user=5),
     231, "kt5241_init_serial", None),
    ("port-cannot-open", lambda: kt5241.open_serial(2),
     -102, "kt5241_init_serial", None),
]


@pytest.mark.parametrize("call, status, function, argument",
                         [pytest.param(*row[1:], id=row[0]) for row in OPEN_ERRORS])
def test_opening_fails_with_the_drivers_status(
        gpib_link: Link, serial_simulator: object, monkeypatch: pytest.MonkeyPatch,
        header_codes: Codes, call: Callable[[], kt5241.Instrument], status: int,
        function: str, argument: Optional[str]) -> None:
    monkeypatch.setenv("KT5241_COM2", "/nonexistent/kt5241-com2")
    with pytest.raises(kt5241.Kt5241Error) as raised:
        call()
    check(raised.value, header_codes, status, function, argument)


# A second Python program that holds an instrument on the simulated line
# until its standard input closes.
LINE_HOLDER = """
import sys
import kt5241
with kt5241.open_serial({port}, baud_rate=9600, timeout=1.0, block_check=True,
                        group={group}, user={user}):
    print("open", flush=True)
    sys.stdin.read()
"""


def test_a_line_that_another_program_holds_is_refused_until_it_lets_go(
        serial_simulator: object, header_codes: Codes) -> None:
    group, user, _ = SERIAL_INSTRUMENTS["serial-bcc"]

    def open_here() -> kt5241.Instrument:
        return kt5241.open_serial(SERIAL_PORT, baud_rate=9600, timeout=1.0, block_check=True,
                                  group=group, user=user)

    holder = subprocess.Popen(
        [sys.executable, "-c", LINE_HOLDER.format(port=SERIAL_PORT, group=group, user=user)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "open\n"
        with pytest.raises(kt5241.Kt5241Error) as raised:
            open_here()
        check(raised.value, header_codes, -110, "kt5241_init_serial")
    finally:
        holder.communicate("", timeout=60)
    assert holder.returncode == 0
    with open_here() as source:
        assert source.identification


# The instrument's verdict on a setting: over GPIB from the driver's check
# and the error queue, over the serial line from the package's check.
# load: ohms; then the limit that holds the output, and the level that
# stands (None: refused).
INSTRUMENT_ERRORS = [
    ("value-outside-range", 1000,
     lambda s: (s.configure_voltage(VoltageRange.R1V, current_limit=0.05), s.set_voltage(5.0)),
     312, "kt5241_set_volt_value", [(-222, "Data out of range")], None),
    ("current-limit", 10,
     lambda s: (s.configure_voltage(VoltageRange.R10V, current_limit=0.05), s.set_voltage(1.5)),
     311, "kt5241_set_volt_value", [(-300, "Device-specific error;current limit reached")],
     ("current", "voltage", 1.5)),
    ("voltage-limit", 1000,
     lambda s: (s.configure_current(CurrentRange.R10MA, 1.0), s.set_current(5.0, CurrentUnit.MA)),
     310, "kt5241_set_curr_value", [(-300, "Device-specific error;voltage limit reached")],
     ("voltage", "current", 0.005)),
    ("configured-into-the-limit", 10,
     lambda s: (s.set_voltage(0.5), s.configure_voltage(VoltageRange.R10V, current_limit=0.02)),
     311, "kt5241_set_volt_config", 2 * [(-300, "Device-specific error;current limit reached")],
     ("current", "voltage", 0.5)),
]


@pytest.mark.parametrize("load, call, status, function, errors, held",
                         [pytest.param(*row[1:], id=row[0]) for row in INSTRUMENT_ERRORS])
def test_the_instruments_verdict_on_a_setting(
        link: Link, source: kt5241.Instrument, header_codes: Codes, load: int,
        call: Callable[[kt5241.Instrument], object], status: int, function: str,
        errors: List[Tuple[int, str]], held: Optional[Tuple[str, str, float]]) -> None:
    link.control(f"load {link.target} {load}")
    with pytest.raises(kt5241.InstrumentError) as raised:
        call(source)
    error = raised.value
    assert (error.status, error.function, error.errors) == (status, function, errors)
    text = header_codes["status"][status][1]
    entries = "; ".join(f'{code},"{message}"' for code, message in errors)
    if held is None:
        assert type(error) is kt5241.InstrumentError
        assert error.text == f"{text}: {entries}"
    else:
        limit, output, level = held
        assert isinstance(error, kt5241.LimitReached)
        assert (error.limit, error.output, error.level) == held
        unit = "V" if output == "voltage" else "A"
        assert error.text == (f"{text}: {entries}; the {output} stands at {level:g} {unit}, "
                              f"held by the {limit} limit")
        assert float(link.state()["volt" if output == "voltage" else "curr"]) == level
        assert source.output == output
    assert source.errors() == []  # the error queue was read to its end


def test_a_sweep_into_compliance_goes_on_with_the_levels_that_stand(link: Link,
                                                                    source: kt5241.Instrument) -> None:
    link.control(f"load {link.target} 100")
    source.configure_voltage(VoltageRange.R10V, current_limit=0.01)  # 1 V into 100 ohms
    held = []
    for volts in (0.5, 1.0, 1.5, 2.0):
        try:
            source.voltage = volts
        except kt5241.LimitReached as limit:
            held.append(limit.level)
    assert held == [1.5, 2.0]
    assert source.voltage == 2.0


# Failures of the link, by the exception a script catches: (link, fault
# requests with {target}, the call, the status).
LINK_FAILURES = [
    ("gpib-read", "gpib", ["fail ibrd"], lambda s: s.query("*IDN?"), 231, None, None),
    ("gpib-write", "gpib", ["fail ibwrt"], lambda s: s.send("*CLS"), 230, "failed", True),
    ("gpib-setting-read", "gpib", ["fail ibrd"], lambda s: s.set_voltage(1.0), 231,
     "unknown", True),
    ("serial-silent", "serial", ["fault silent at={target}"], lambda s: s.query("*IDN?"), 231,
     None, None),
    ("serial-silent-setting", "serial", ["fault silent at={target}"],
     lambda s: s.set_voltage(1.0), 231, "failed", True),
    ("serial-naks", "serial", ["fault nak always at={target}"], lambda s: s.send("*CLS"), 300,
     "failed", True),
    ("serial-eot", "serial", ["fault eot at={target}"], lambda s: s.send("*CLS"), 301,
     "failed", True),
    ("too-long-gpib", "gpib", [], lambda s: s.send("X" * 101), 235, "failed", False),
    ("too-long-serial", "serial", [], lambda s: s.query("X" * 101), 235, None, None),
]


@pytest.mark.parametrize("kind, faults, call, status, verdict, sent",
                         [pytest.param(*row[1:], id=row[0]) for row in LINK_FAILURES])
def test_a_failure_of_the_link_raises_the_exception_of_its_kind(
        gpib_link: Link, one_serial_link: Link, header_codes: Codes, kind: str,
        faults: List[str], call: Callable[[kt5241.Instrument], object], status: int,
        verdict: Optional[str], sent: Optional[bool]) -> None:
    link = gpib_link if kind == "gpib" else one_serial_link
    with link.open(timeout=0.2) if kind == "serial" else link.open() as source:
        known_clean(link, source)  # the fault meets the call itself, not a status read first
        for fault in faults:
            link.control(fault.format(target=link.target))
        with pytest.raises(kt5241.Kt5241Error) as raised:
            call(source)
        link.control("clear-faults")
        error = raised.value
        if verdict == "unknown":  # the text says that the setting went out
            assert error.text.endswith("; it went out, but the check did not answer: whether the "
                                       "instrument executed it is unknown")
            error = type(error)(error.status, error.function)
        check(error, header_codes, status, raised.value.function)
        assert (raised.value.verdict, raised.value.sent) == (verdict, sent)


def test_without_verification_a_refused_value_over_the_serial_line_raises_nothing(
        serial_link: Link) -> None:
    # The driver checks the status after a serial setting only when the
    # select was refused; the package's check is skipped on request.
    with serial_link.open() as source:
        source.configure_voltage(VoltageRange.R1V, current_limit_mA=50.0)
        source.set_voltage(5.0, VoltageUnit.V, verify=False)
        assert source.system_error() == '-222,"Data out of range"'


@pytest.mark.parametrize("call, function", [
    pytest.param(lambda s: s.send("X" * 101), "kt5241_send_scpi", id="send"),
    pytest.param(lambda s: s.query("X" * 101), "kt5241_receive_scpi", id="query"),
])
def test_a_message_over_100_characters_is_refused(
        link: Link, source: kt5241.Instrument, header_codes: Codes,
        call: Callable[[kt5241.Instrument], object], function: str) -> None:
    known_clean(link, source)
    with pytest.raises(kt5241.Kt5241Error) as raised:
        call(source)
    check(raised.value, header_codes, 235, function)
    assert link.log() == []


@pytest.mark.parametrize("call, function", [
    pytest.param(lambda s, m: s.send(m), "kt5241_send_scpi", id="send"),
    pytest.param(lambda s, m: s.query(m + "?"), "kt5241_receive_scpi", id="query"),
])
def test_a_message_with_a_byte_the_link_reserves_is_refused(
        link: Link, source: kt5241.Instrument, header_codes: Codes,
        call: Callable[[kt5241.Instrument, str], object], function: str) -> None:
    # A line feed would end the message early on either link; over the
    # serial line EOT would start a frame of its own.
    for message in ["*CLS\nSOUR:VOLT 5", "*CLS\x04" "3344sr\x02SOUR:VOLT 5\x03"]:
        if "\x04" in message and link.name == "gpib":
            continue
        known_clean(link, source)
        with pytest.raises(kt5241.Kt5241Error) as raised:
            call(source, message)
        check(raised.value, header_codes, 240, function)
        assert link.log() == []


def test_go_to_local_on_a_serial_instrument_reaches_no_gpib_instrument(
        gpib_link: Link, serial_link: Link) -> None:
    # The driver returns GPIB instrument n to local whatever its interface;
    # from a serial handle n is another instrument's number.
    with gpib_link.open() as gpib_source, serial_link.open() as serial_source:
        assert gpib_source.id == serial_source.id
        with pytest.raises(kt5241.NotReachableError) as raised:
            serial_source.go_to_local()
        assert (raised.value.status, raised.value.function) == (232, "kt5241_local_gpib")
        assert gpib_link.state()["remote"] == "1"


@pytest.mark.parametrize("error", [
    kt5241.Kt5241Error(-3, "kt5241_set_volt_config"),
    kt5241.ArgumentError(-3, "kt5241_set_volt_config"),
    kt5241.PortError(-110, "kt5241_init_serial"),
    kt5241.ReplyTimeoutError(231, "kt5241_receive_scpi"),
    kt5241.MessageError(235, "kt5241_send_scpi"),
    kt5241.AnswerCutError("kt5241_receive_scpi", "KT,5241 with a long"),
    kt5241.LimitReached(311, "kt5241_set_volt_value", [(-300, "limit")], 8, 2, "voltage", 1.5),
    kt5241.InstrumentClosedError("kt5241_close", "the instrument was closed"),
    kt5241.InterfaceChangedError("kt5241_send_scpi", "the driver is on GPIB"),
    kt5241.AnswerError("kt5241_receive_scpi", "no number"),
    kt5241.InstrumentError(312, "kt5241_send_scpi", [(-222, "Data out of range")], 24, None),
    # as a setting raises it: with its verdict and the earlier errors
    kt5241.InstrumentError(312, "kt5241_send_scpi", [(-222, "Data out of range")], 24, None)._judged(
        "refused", True, kt5241.EarlierErrors(32, ((-113, "Undefined header"),))),
    kt5241.ReplyTimeoutError(231, "kt5241_receive_scpi")._judged(
        "unknown", True, None, "; it went out, but the check did not answer"),
], ids=lambda error: f"{type(error).__name__}{'-' + error.verdict if error.verdict else ''}")
def test_the_error_survives_pickling(error: kt5241.Kt5241Error) -> None:
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.status, copy.function, copy.text, str(copy), vars(copy)) == \
        (error.status, error.function, error.text, str(error), vars(error))


def test_the_warning_of_earlier_errors_survives_pickling() -> None:
    warning = kt5241.EarlierErrorsWarning("kt5241_set_volt_value",
                                          kt5241.EarlierErrors(32, ((-113, "Undefined header"),)))
    copy = pickle.loads(pickle.dumps(warning))
    assert (type(copy), copy.function, copy.earlier, str(copy)) == \
        (type(warning), warning.function, warning.earlier, str(warning))
