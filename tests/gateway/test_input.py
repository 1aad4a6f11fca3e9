"""What the gateway does with input a VISA client would not send, over raw
sockets and both links: refused lines leave an entry that SYST:ERR? returns
first and nothing on the line (the simulator's log shows what reached the
instrument); a query that gets no answer, or one longer than the driver
delivers, gives none and an entry; *ESR? carries the client's own bits."""

from __future__ import annotations

import pathlib
import tempfile

import pytest

from gateway_process import LINKS, Served

TARGET = {"gpib": "5", "serial": "1,2"}

REFUSED_LINES = [
    ("overlong", b"SOUR:VOLT " + b"1" * 100 + b"\n", '-223,"Too much data"'),
    ("a flood without end", b"A" * 20000 + b"\r\n", '-223,"Too much data"'),
    ("NUL", b"SOUR:VOLT 1\x00\n", '-101,"Invalid character"'),
    ("a serial frame's STX", b"*IDN?\x02\n", '-101,"Invalid character"'),
    ("an EOT that would address another instrument", b"\x0433sr\n", '-101,"Invalid character"'),
    ("a tab", b"SOUR:VOLT\t1\n", '-101,"Invalid character"'),
    ("a lone CR", b"SOUR:VOLT 1\rSOUR:VOLT 2\n", '-101,"Invalid character"'),
    ("UTF-8", "SOUR:VOLT 1\u00b5V\n".encode(), '-101,"Invalid character"'),
    ("Latin-1", b"SOUR:VOLT 1\xb5V\n", '-101,"Invalid character"'),
    ("DEL", b"SOUR:VOLT 1\x7f\n", '-101,"Invalid character"'),
]


@pytest.fixture
def log_file():
    directory = tempfile.TemporaryDirectory(prefix="kt5241-gateway-")
    yield pathlib.Path(directory.name) / "messages.log"
    directory.cleanup()


@pytest.mark.parametrize("link", LINKS)
def test_refused_lines_leave_an_entry_and_nothing_on_the_line(link, log_file):
    with Served(link, options=["--sim-log", str(log_file)]) as served:
        with served.connect() as client:
            for name, line, entry in REFUSED_LINES:
                client.send(line)
                assert client.ask("SYST:ERR?") == entry, name
                assert client.ask("SYST:ERR?") == '0,"No error"', name  # the instrument's own: empty
            # Several at once come back in order, with the instrument's after them.
            client.send(b"A\x00\n" + b"B" * 101 + b"\nFOO\n")
            assert client.ask("SYST:ERR?") == '-101,"Invalid character"'
            assert client.ask("SYST:ERR?") == '-223,"Too much data"'
            assert client.ask("SYST:ERR?") == '-113,"Undefined header"'
            assert client.ask("SYST:ERR?") == '0,"No error"'
            # Accepted forms: CR LF, the driver's longest message, empty lines.
            client.send(b"SOUR:VOLT 1.5\r\n\n\r\n")
            longest = "SOUR:VOLT 1.5" + ";*OPC" * 17
            assert len(longest) == 98
            client.send(longest.encode() + b"\n")
            assert client.ask("SOUR:VOLT?") == "+1.500000E+00"
        code, _, log = served.stop()
    assert code == 0
    executed = log_file.read_text().splitlines()
    # Only what the gateway passed on: the queries to the instrument's queue
    # (not those the gateway answered itself) and the accepted messages.
    assert [m for m in executed if not m.upper().startswith(("*IDN", "SYST:ERR"))] == [
        "FOO", "SOUR:VOLT 1.5", longest, "SOUR:VOLT?"]
    assert "a line refused with -101" in log and "nothing sent" in log


@pytest.mark.parametrize("link", LINKS)
def test_the_event_status_carries_the_clients_own_errors_and_clear_ends_them(link):
    with Served(link) as served:
        with served.connect() as client, served.connect() as other:
            assert client.ask("*ESR?") == "0"
            client.send(b"A\x01\n")
            assert client.ask("*ESR?") == "32"  # a command error, as the instrument would set
            assert client.ask("*ESR?") == "0"   # read once, like the register
            client.send(b"B" * 200 + b"\n")
            assert other.ask("*ESR?") == "0"     # each client's own
            assert other.ask("SYST:ERR?") == '0,"No error"'
            assert client.ask("*ESR?") == "16"  # an execution error
            client.send(b"C\x00\n")
            client.send(b"*CLS\n")
            assert client.ask("SYST:ERR?") == '0,"No error"'
            assert client.ask("*ESR?") == "0"


@pytest.mark.parametrize("link", LINKS)
def test_a_query_without_an_answer_gives_none_and_an_entry(link):
    with Served(link) as served:
        with served.connect() as client:
            client.send(b"FOO?\n")
            assert client.line(timeout=2.0) is None  # no answer, as from a LAN instrument
            entry = client.ask("SYST:ERR?")
            assert entry.startswith('-300,"Device-specific error;no answer: the driver returned ')
            status = int(entry.split("returned ")[1].split(" ")[0])
            assert status in (231, 300, 301)
            assert client.ask("*ESR?") == str(32 | 8)  # the instrument's -113 and the gateway's -300
            assert client.ask("SYST:ERR?") == '-113,"Undefined header"'
            assert client.ask("SOUR:VOLT:PROT1?") == "+1.000000E+01"  # nothing left over on the line
        _, _, log = served.stop()
    assert "FOO?: no answer" in log


@pytest.mark.parametrize("link", LINKS)
def test_an_answer_longer_than_the_driver_delivers_is_not_given_cut(link):
    long_identification = "KT,5241 simulator," + "X" * 150 + ",1.0"
    with Served(link, options=["--sim-control", f"idn {TARGET[link]} {long_identification}"]) as served:
        with served.connect() as client:
            client.send(b"*IDN?\n")
            assert client.line(timeout=2.0) is None
            entry = client.ask("SYST:ERR?")
            assert entry.startswith('-300,"Device-specific error;no answer: ')
            assert "longer than the driver delivers" in entry
            assert client.ask("SOUR:VOLT:PROT1?") == "+1.000000E+01"  # the rest was read, not left
