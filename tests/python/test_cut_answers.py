"""An answer longer than the driver delivers (over GPIB 99 bytes, over the
serial line 97 characters) is never returned as the whole answer: query()
and system_error() raise AnswerCutError with the start that was delivered,
and reading the error queue keeps a cut entry's code.

The driver reports a cut answer with status 239 (kt5241_ERR_ANSWER_CUT),
and refuses a message with a byte the link reserves with 240
(kt5241_ERR_RESERVED_BYTE); against the simulator these tests run once the
header lists them.  The
package's side of it is tested on every driver with the driver's two
functions replaced by ones that answer 239 (and 240, a message holding a
byte the link reserves)."""

from __future__ import annotations

import ctypes
from typing import Any, Callable, Dict, List, Tuple

import pytest

import kt5241
from kt5241 import _driver

from conftest import Link, known_clean

Codes = Dict[str, Dict[int, Tuple[str, str]]]
DELIVERED = {"gpib": 99, "serial-bcc": 97, "serial-plain": 97}  # characters at most


Answers = Callable[[str, List[Tuple[int, bytes]]], None]


@pytest.fixture
def answering(monkeypatch: pytest.MonkeyPatch, gpib_source: kt5241.Instrument) -> Answers:
    """Replaces a driver function of the loaded library by one that gives,
    call by call, the (status, text) pairs given: the text in its answer
    buffer, the status as its result."""
    library = _driver.load_library()

    def answer(name: str, answers: List[Tuple[int, bytes]]) -> None:
        pending = iter(answers)

        def function(*arguments: Any) -> int:
            status, text = next(pending)
            if isinstance(arguments[-1], ctypes.Array):
                arguments[-1].value = text
            return status
        monkeypatch.setattr(library, name, function)

    return answer


def test_query_raises_with_the_start_that_was_delivered(gpib_source: kt5241.Instrument,
                                                       answering: Answers) -> None:
    start = b"KT,5241 simulator," + b"x" * 80
    answering("kt5241_receive_scpi", [(239, start + b"\r")])
    with pytest.raises(kt5241.AnswerCutError) as raised:
        gpib_source.query("*IDN?")
    error = raised.value
    assert (error.status, error.function, error.answer) == (239, "kt5241_receive_scpi",
                                                            start.decode())
    assert "longer than the driver delivers" in str(error)


def test_a_cut_error_queue_entry_raises_and_keeps_its_code_in_errors(
        gpib_source: kt5241.Instrument, answering: Answers) -> None:
    entry = b'-300,"Device-specific error;current li'
    answering("kt5241_system_error", [(239, entry), (239, entry), (0, b'0,"No error"')])
    with pytest.raises(kt5241.AnswerCutError) as raised:
        gpib_source.system_error()
    assert raised.value.answer == entry.decode()
    assert gpib_source.errors() == [(-300, "Device-specific error;current li...")]


def test_a_reserved_byte_is_a_message_error(gpib_source: kt5241.Instrument,
                                            answering: Answers) -> None:
    answering("kt5241_send_scpi", [(240, b"")])
    with pytest.raises(kt5241.MessageError) as raised:
        gpib_source.send("*CLS\x04", verify=False)
    assert isinstance(raised.value, ValueError) and raised.value.status == 240


@pytest.mark.parametrize("length", [96, 97, 98, 99, 100, 120])
def test_a_long_answer_is_whole_or_cut_and_said_so(link: Link, source: kt5241.Instrument,
                                                   header_codes: Codes, length: int) -> None:
    if "kt5241_ERR_ANSWER_CUT" not in {name for name, _ in header_codes["status"].values()}:
        pytest.skip("the driver does not report a cut answer yet (no kt5241_ERR_ANSWER_CUT "
                    "in kt5241.h)")
    identification = ("KT,5241," + "0123456789" * 12)[:length]
    link.control(f"idn {link.target} {identification}")
    try:
        answer = source.query("*IDN?")
    except kt5241.AnswerCutError as cut:
        assert len(identification) > DELIVERED[link.name] - (2 if link.name == "gpib" else 0)
        assert identification.startswith(cut.answer) and cut.answer
        assert len(cut.answer) <= DELIVERED[link.name]
    else:
        assert answer == identification
    assert source.query("SOUR:VOLT?") == "+0.000000E+00"  # the line stays in step


# Bytes the link reserves: over GPIB the line feed (it would end the
# message early), over the serial line also the block protocol's.
RESERVED = [("gpib-line-feed", "gpib", "*CLS\nSOUR:VOLT 5"),
            ("serial-line-feed", "serial", "*CLS\nSOUR:VOLT 5"),
            ("serial-eot", "serial", "*CLS\x04" + "3344sr\x02SOUR:VOLT 5"),
            ("serial-stx", "serial", "SOUR:VOLT\x02 5")]


@pytest.mark.parametrize("kind, message", [pytest.param(*row[1:], id=row[0])
                                           for row in RESERVED])
@pytest.mark.parametrize("call", ["send", "query"])
def test_a_message_with_a_byte_the_link_reserves_is_refused_before_it_is_sent(
        request: pytest.FixtureRequest, header_codes: Codes, kind: str, message: str,
        call: str) -> None:
    if "kt5241_ERR_RESERVED_BYTE" not in {name for name, _ in header_codes["status"].values()}:
        pytest.skip("the driver does not refuse reserved bytes yet (no kt5241_ERR_RESERVED_BYTE "
                    "in kt5241.h)")
    link: Link = request.getfixturevalue("gpib_link" if kind == "gpib" else "one_serial_link")
    with link.open() as source:
        known_clean(link, source)
        with pytest.raises(kt5241.MessageError) as raised:
            getattr(source, call)(message)
        assert raised.value.status == 240 and isinstance(raised.value, ValueError)
        assert link.log() == []
