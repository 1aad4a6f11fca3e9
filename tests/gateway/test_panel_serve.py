"""`kt5241 panel --serve`: the panel and the gateway in one process on the
same instrument, over both links, sharing its line's gate: what one sets
the other reads, and a gateway client asking all the while gets only its
own answers while the panel sets and reads."""

from __future__ import annotations

import http.client
import json
import threading
import time

import pytest

from gateway_process import LINKS, Served


class PanelApi:
    def __init__(self, started: dict):
        self.authority = started["address"]
        self.host, port = self.authority.rsplit(":", 1)
        self.port = int(port)

    def request(self, method: str, path: str, payload=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=60)
        try:
            body = None if payload is None else json.dumps(payload).encode()
            headers = {"Host": self.authority}
            if body is not None:
                headers["Content-Type"] = "application/json"
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def set_voltage(self, value: str) -> dict:
        status, outcome = self.request("POST", "/api/voltage", {"value": value})
        assert status == 200, outcome
        return outcome

    def state(self) -> dict:
        status, state = self.request("GET", "/api/state")
        assert status == 200, state
        return state


@pytest.fixture(params=LINKS)
def both(request):
    with Served(request.param, command=["panel", "--serve"]) as running:
        yield running, PanelApi(running.started)


def test_what_one_sets_the_other_reads(both):
    served, panel = both
    assert served.resource.startswith("TCPIP0::127.0.0.1::")
    with served.connect() as client:
        outcome = panel.set_voltage("1.5V")
        assert outcome["ok"] and outcome["read_back"] == {"voltage_V": 1.5}, outcome
        assert client.ask("SOUR:VOLT?", timeout=30) == "+1.500000E+00"
        client.send(b"SOUR:VOLT 2.5\n")
        assert client.ask("*OPC?", timeout=30) == "1"
        deadline = time.monotonic() + 20
        while panel.state()["voltage_V"] != 2.5:
            assert time.monotonic() < deadline, panel.state()
            time.sleep(0.1)


def test_a_gateway_client_gets_its_own_answers_while_the_panel_works(both):
    served, panel = both
    answers, outcomes = [], []
    stop = threading.Event()

    def gateway_client() -> None:
        with served.connect(timeout=60) as client:
            while not stop.is_set():
                answers.append(client.ask("SOUR:CURR:PROT2?", timeout=60))

    def panel_user() -> None:
        for value in ["0.5V", "1V", "1.5V", "2V"]:
            outcomes.append(panel.set_voltage(value))
        stop.set()

    threads = [threading.Thread(target=gateway_client), threading.Thread(target=panel_user)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(240)
    assert answers and all(answer == "+2.000000E-02" for answer in answers), answers
    assert [o["read_back"]["voltage_V"] for o in outcomes] == [0.5, 1.0, 1.5, 2.0], outcomes
    assert all(o["ok"] for o in outcomes)
