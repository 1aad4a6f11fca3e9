"""Several clients of the gateway at once, over raw sockets and both links:
each gets its own answers whatever the others send and however their bytes
are cut; a client that leaves in the middle of an exchange takes nothing
from the others; the connection cap and the line deadline."""

from __future__ import annotations

import random
import threading
import time

import pytest

from gateway_process import LINKS, Served

# Queries whose answers tell the clients apart.
QUERIES = [
    ("*IDN?", "KT,5241 simulator,"),
    ("SOUR:VOLT:PROT1?", "+1.000000E+01"),
    ("SOUR:CURR:PROT1?", "+1.000000E-01"),
    ("SOUR:CURR:PROT2?", "+2.000000E-02"),
    ("*TST?", "0"),
    ("*OPC?", "1"),
]


def run_threads(targets, timeout: float = 240.0):
    threads = [threading.Thread(target=target) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    assert not any(thread.is_alive() for thread in threads)


@pytest.mark.parametrize("link", LINKS)
def test_clients_at_once_each_get_their_own_answers_however_their_bytes_come(link):
    rounds = 8 if link == "serial" else 15
    with Served(link) as served:
        failures = []

        def client(query: str, expected: str, seed: int) -> None:
            chooser = random.Random(seed)
            try:
                with served.connect(timeout=60.0) as connection:
                    # The queries as one byte stream cut at random places,
                    # several in a packet or one split over several.
                    stream = (query + ("\r\n" if seed % 2 else "\n")).encode() * rounds
                    at = 0
                    while at < len(stream):
                        step = chooser.randint(1, 2 * len(query))
                        connection.send(stream[at:at + step])
                        at += step
                        time.sleep(chooser.choice([0, 0, 0.001, 0.01]))
                    for _ in range(rounds):
                        answer = connection.line(timeout=60.0)
                        if answer is None or not answer.decode().startswith(expected):
                            failures.append((query, answer))
            except OSError as error:
                failures.append((query, repr(error)))

        run_threads([lambda q=q, e=e, s=i: client(q, e, s) for i, (q, e) in enumerate(QUERIES)])
        assert failures == []
        _, _, log = served.stop()
    assert log.count(" connected at port ") == len(QUERIES)


@pytest.mark.parametrize("link", LINKS)
def test_a_client_that_leaves_mid_exchange_takes_nothing_from_the_others(link):
    # Every answer comes late, so that the leaving clients' exchanges are
    # under way on the line while they go.
    slow = (["--sim-control", "read-timeout wait", "--sim-control", "late 5 150 always"] if link == "gpib"
            else ["--sim-control", "fault late always ms=150"])
    with Served(link, options=slow) as served:
        answers = []
        stop = threading.Event()

        def steady() -> None:
            with served.connect(timeout=30.0) as connection:
                while not stop.is_set():
                    answers.append(connection.ask("SOUR:VOLT:PROT1?", timeout=30.0))

        def leaving() -> None:
            for message in [b"*IDN?\n", b"SOUR:CURR:PROT1?\n", b"SOUR:VOLT 1;*OPC?\n", b"*IDN?\n"]:
                connection = served.connect()
                connection.send(message)
                time.sleep(0.05)  # its exchange has begun
                connection.close()
            time.sleep(1.0)
            stop.set()

        run_threads([steady, leaving])
        assert answers and all(answer == "+1.000000E+01" for answer in answers), answers
        with served.connect() as after:
            assert after.ask("SOUR:CURR:PROT2?", timeout=30.0) == "+2.000000E-02"  # nothing left over
            assert after.ask("SOUR:VOLT?", timeout=30.0) == "+1.000000E+00"  # the leaver's setting went out
        _, _, log = served.stop()
    assert "gone before the answer" in log or log.count(" left after ") >= 5


def test_connections_beyond_the_cap_are_closed_at_once_and_the_log_names_them():
    with Served("gpib", options=["--max-clients", "2"]) as served:
        first, second = served.connect(), served.connect()
        assert first.ask("*OPC?") == "1" and second.ask("*OPC?") == "1"
        third = served.connect()
        assert third.closed_by_gateway(timeout=5.0)
        third.close()
        first.close()
        time.sleep(0.3)
        with served.connect() as fourth:  # a place came free
            assert fourth.ask("*OPC?") == "1"
        assert second.ask("*TST?") == "0"
        second.close()
        _, _, log = served.stop()
    refused = [line for line in log.splitlines() if "refused" in line]
    assert len(refused) == 1 and "2 clients already" in refused[0]
    assert refused[0].split()[3].startswith("127.0.0.1:")  # the client by its address and port


def test_a_line_that_does_not_end_in_time_closes_its_client_and_an_idle_one_stays():
    with Served("gpib", options=["--line-deadline", "300ms"]) as served:
        with served.connect() as idle, served.connect() as slow:
            slow.send(b"*ID")
            started = time.monotonic()
            assert slow.closed_by_gateway(timeout=5.0)
            assert time.monotonic() - started < 3.0
            time.sleep(0.5)
            assert idle.ask("*OPC?") == "1"  # no partial line: no deadline
            idle.send(b"*O")
            time.sleep(0.1)
            idle.send(b"PC?\n")  # within the deadline
            assert idle.line(timeout=5.0) == b"1"
        _, _, log = served.stop()
    assert "no line end within 300 ms: closed" in log
