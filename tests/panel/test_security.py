"""The panel's defences, seen from outside: the Host header, the origin of
changes, the token beyond loopback, malformed and oversized requests; and
how the program starts and ends."""

from __future__ import annotations

import json
import os
import pathlib
import re
import selectors
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from panel_process import LINKS, Panel, tool_program


@pytest.fixture
def log_file():
    directory = tempfile.TemporaryDirectory(prefix="kt5241-panel-")
    yield pathlib.Path(directory.name) / "messages.log"
    directory.cleanup()


def commands_in(log: pathlib.Path):
    """The messages the instrument executed that were not queries."""
    return [line for line in log.read_text().splitlines() if not line.endswith("?")]


def test_requests_must_name_the_panel_in_their_host_header():
    with Panel() as panel:
        port = panel.port
        for host, expected in [
            (f"127.0.0.1:{port}", 200),
            (f"localhost:{port}", 200),
            (f"attacker.example:{port}", 403),  # a rebound DNS name
            (f"127.0.0.1:{port + 1}", 403),
            ("127.0.0.1", 403),
            (f"[::1]:{port}", 403),
            ("", 400),
        ]:
            status, _, body = panel.request("GET", "/api/state", host=host)
            assert status == expected, (host, body)
        status, _, body = panel.request("GET", "/api/state", host=None, headers={"Host": None})
        assert status == 400 and b"no Host header" in body


def test_changes_from_another_origin_or_without_json_are_refused_and_send_nothing(log_file):
    with Panel(options=["--sim-log", str(log_file)]) as panel:
        body = json.dumps({"value": "1.5V"}).encode()
        for headers, expected in [
            ({"Content-Type": "application/json", "Origin": "http://attacker.example"}, 403),
            ({"Content-Type": "application/json", "Origin": "null"}, 403),
            ({"Content-Type": "application/json", "Origin": f"http://127.0.0.1:{panel.port + 1}"}, 403),
            ({"Content-Type": "application/json", "Sec-Fetch-Site": "cross-site"}, 403),
            ({"Content-Type": "text/plain"}, 415),  # what a page elsewhere may post without asking
            ({"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ({}, 415),
        ]:
            status, answer_headers, answer = panel.request("POST", "/api/voltage", body=body, headers=headers)
            assert status == expected, (headers, answer)
            assert "access-control-allow-origin" not in answer_headers
            assert json.loads(answer)["ok"] is False
        # The panel's own page may.
        status, _, answer = panel.request("POST", "/api/voltage", body=json.dumps({"value": "1V"}).encode(),
                                          headers={"Content-Type": "application/json",
                                                   "Origin": f"http://{panel.authority}",
                                                   "Sec-Fetch-Site": "same-origin"})
        assert status == 200, answer
        assert panel.state()["outcomes"]["voltage"]["requested"] == "1 V"
        status, _, _ = panel.request("OPTIONS", "/api/voltage", headers={"Origin": "http://attacker.example"})
        assert status == 405  # no preflight is ever approved
    assert commands_in(log_file) == ["SOUR:VOLT 1.000000V"]


def test_malformed_and_oversized_requests_get_a_clear_4xx_and_change_nothing(log_file):
    with Panel(options=["--sim-log", str(log_file)]) as panel:
        revision = panel.state()["revision"]
        cases = [
            ("POST", "/api/voltage", b"{\"value\": \"1.5V\"", 400, "not JSON"),
            ("POST", "/api/voltage", b"[\"1.5V\"]", 400, "JSON object"),
            ("POST", "/api/voltage", b"{}", 400, "'value' is missing"),
            ("POST", "/api/voltage", b"{\"value\": 1.5}", 400, "must be a string"),
            ("POST", "/api/voltage", b"{\"value\": \"1.5V\", \"force\": true}", 400, "unknown member 'force'"),
            ("POST", "/api/voltage", b"{\"value\": \"1.5 X\"}", 422, "nothing was sent"),
            ("POST", "/api/voltage", b"{\"value\": \"0.0000000000001V\"}", 422, "more digits"),
            ("POST", "/api/current", b"{\"value\": \"1.5V\"}", 422, "nothing was sent"),
            ("POST", "/api/voltage-config", b"{\"range\": \"7V\", \"current_limit\": \"50mA\", \"sense\": \"int\"}",
             422, "not a voltage range"),
            ("POST", "/api/voltage-config", b"{\"range\": \"100V\", \"current_limit\": \"50mA\", \"sense\": \"int\"}",
             422, "outside"),
            ("POST", "/api/current-config", b"{\"range\": \"10mA\", \"voltage_limit\": \"0.05V\"}", 422, "outside"),
            ("POST", "/api/lock", b"{\"locked\": \"yes\"}", 400, "true or false"),
            ("POST", "/api/scpi", b"{\"message\": \"\"}", 422, "empty"),
            ("POST", "/api/scpi", json.dumps({"message": "A" * 101}).encode(), 422, "at most 100"),
            ("POST", "/api/scpi", b"{\"message\": \"*RST\\n*CLS\"}", 422, "line feed"),
            ("POST", "/api/scpi", b"{\"message\": \"*RST\\u0000X\"}", 422, "NUL"),
            ("POST", "/api/errors/drain", b"{\"all\": true}", 400, "takes none"),
            ("POST", "/api/voltage", b"{" + b" " * 5000 + b"}", 413, "larger than"),
            ("GET", "/api/voltage", None, 405, "takes POST"),
            ("DELETE", "/api/state", None, 405, "takes GET"),
            ("GET", "/api/state?history_after=-1", None, 400, "sample number"),
            ("GET", "/api/state?history_after=99999999999999999999", None, 400, "sample number"),
            ("GET", "/../../etc/passwd", None, 404, "there is no"),
            ("GET", "/api", None, 404, "there is no"),
        ]
        for method, path, body, expected, words in cases:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            status, _, answer = panel.request(method, path, body=body, headers=headers)
            assert status == expected, (path, body, answer)
            reply = json.loads(answer)
            assert reply["ok"] is False and words in reply["error"], (path, body, reply)
        # A body in chunks would escape the size limit: its length must be known.
        chunks = b"".join(b"1000\r\n" + b" " * 4096 + b"\r\n" for _ in range(16)) + b"0\r\n\r\n"
        status, _, answer = panel.request("POST", "/api/voltage", body=None,
                                          headers={"Content-Type": "application/json",
                                                   "Transfer-Encoding": "chunked"}, raw_body=chunks)
        assert status == 411 and b"Content-Length" in answer, answer
        # A body larger than the panel takes is refused before it is read.
        status, _, answer = panel.request("POST", "/api/voltage", body=b"{}",
                                          headers={"Content-Type": "application/json",
                                                   "Content-Length": str(1 << 30)})
        assert status == 413, answer
        state = panel.state()
        assert state["outcomes"] == {} and state["console"] == []
        assert state["revision"] >= revision
    assert commands_in(log_file) == []


def test_beyond_loopback_every_request_needs_the_printed_token():
    with Panel(listen="0.0.0.0:0") as panel:
        token = panel.token
        assert token and re.fullmatch(r"[0-9a-f]{32}", token)
        assert panel.url.endswith(f"/?token={token}")
        assert panel.state()["revision"] >= 1  # with the token as a bearer

        for path in ("/", "/panel.js", "/api/state"):
            status, _, body = panel.request("GET", path)
            assert status == 401, (path, body)
        status, _, _ = panel.request("GET", "/api/state", headers={"Authorization": "Bearer " + "0" * 32})
        assert status == 401
        status, _, _ = panel.request("POST", "/api/voltage", body=b"{\"value\": \"1V\"}",
                                     headers={"Content-Type": "application/json"})
        assert status == 401

        # The page carries the token on to its script and style sheet.
        status, _, page = panel.request("GET", f"/?token={token}")
        assert status == 200
        assert f'src="panel.js?token={token}"'.encode() in page
        assert f'href="panel.css?token={token}"'.encode() in page
        status, _, _ = panel.request("GET", f"/panel.js?token={token}")
        assert status == 200

        # On every address of the machine a numeric name will do, a DNS name will not.
        status, _, _ = panel.request("GET", "/api/state", headers=panel.auth(), host=f"127.0.0.1:{panel.port}")
        assert status == 200
        status, _, _ = panel.request("GET", "/api/state", headers=panel.auth(), host=f"lab.example:{panel.port}")
        assert status == 403


def test_on_loopback_no_token_is_printed_or_needed():
    with Panel() as panel:
        assert panel.token is None and "token" not in panel.url
        status, _, _ = panel.request("GET", "/api/state")
        assert status == 200


def test_the_page_comes_from_the_program_and_loads_nothing_from_elsewhere():
    with Panel() as panel:
        status, headers, page = panel.request("GET", "/")
        assert status == 200 and headers["content-type"].startswith("text/html")
        policy = headers["content-security-policy"]
        assert "default-src 'none'" in policy and "script-src 'self'" in policy and "connect-src 'self'" in policy
        assert headers["x-frame-options"] == "DENY"
        for path, kind in (("/panel.js", "text/javascript"), ("/panel.css", "text/css")):
            status, asset_headers, asset = panel.request("GET", path)
            assert status == 200 and asset_headers["content-type"].startswith(kind)
            assert not re.search(rb"(https?:)?//[a-z0-9.-]+\.[a-z]{2,}/", asset), path
        assert not re.search(rb"(src|href)=\"(https?:)?//", page)
        status, _, _ = panel.request("HEAD", "/")
        assert status == 200


@pytest.mark.parametrize("link", LINKS)
def test_ctrl_c_closes_the_instrument_and_ends(link, log_file):
    panel = Panel(link, ["--sim-log", str(log_file)])
    assert panel.state()["instrument"]["link"] == link
    code, out, err = panel.stop()
    assert code == 0, err
    assert out == ""  # nothing after the JSON object of the start
    # The log is written on the way out, after the instrument was closed.
    assert log_file.read_text().splitlines()[0] == "*IDN?"


def test_usage_errors_start_nothing(log_file):
    tool = tool_program()
    result = subprocess.run([tool, "--sim", "panel", "--listen", "nowhere"], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2 and "--listen" in result.stderr
    result = subprocess.run([tool, "--sim", "--listen", "127.0.0.1:0", "idn"], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2 and "applies to the panel command" in result.stderr
    result = subprocess.run([tool, "--sim", "panel", "now"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and "no arguments" in result.stderr

    # An instrument that cannot be opened: the tool's diagnosis, and no panel.
    missing = str(log_file.parent / "no-such-libgpib.so")
    result = subprocess.run([tool, "--gpib", "5", "panel", "--listen", "127.0.0.1:0"], capture_output=True,
                            text=True, timeout=60, env={**os.environ, "KT5241_GPIB_LIBRARY": missing})
    assert result.returncode == 1 and "kt5241_init_gpib" in result.stderr
    assert missing in result.stderr and "http://" not in result.stdout

    # A port another program holds: the panel says so and leaves the instrument alone.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run([tool, "--sim", "--sim-log", str(log_file), "panel", "--listen", f"127.0.0.1:{port}"],
                                capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert f"cannot listen on 127.0.0.1:{port}" in result.stderr
    assert log_file.read_text() == ""


def test_a_second_panel_on_a_port_in_use_ends_with_status_1(log_file):
    """Both would listen if the port were shared, and requests would be
    split between two instruments."""
    with Panel() as first:
        result = subprocess.run([tool_program(), "--sim", "--sim-log", str(log_file), "panel", "--listen",
                                 f"127.0.0.1:{first.port}"], capture_output=True, text=True, timeout=60)
        assert result.returncode == 1, result.stdout
        assert f"cannot listen on 127.0.0.1:{first.port}" in result.stderr
        assert log_file.read_text() == ""  # the second never touched its instrument
        assert first.state()["revision"] >= 1  # the first serves on


def _trickle(port: int, data: bytes, interval: float, seen: dict, key: int) -> None:
    """Sends `data` a byte at a time; records what came back and whether it
    came before the last byte was sent."""
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.settimeout(interval)
        answer = b""
        for i, byte in enumerate(data):
            try:
                connection.sendall(bytes([byte]))
            except OSError:
                break  # cut off
            try:
                chunk = connection.recv(4096)
            except socket.timeout:
                continue
            answer += chunk
            if not chunk or answer:
                seen[key] = (answer, i < len(data) - 1)
                return
        seen[key] = (answer, False)


def test_slow_clients_are_cut_off_at_the_deadline_and_freeze_nothing():
    """Sixteen connections that send their headers a byte a second, far
    slower than the deadline for a whole request allows, and a request
    whose announced body never comes."""
    with Panel() as panel:
        head = f"GET /api/state HTTP/1.1\r\nHost: {panel.authority}\r\nX-Slow: {'x' * 20}\r\n\r\n".encode()
        seen: dict = {}
        slow = [threading.Thread(target=_trickle, args=(panel.port, head, 1.0, seen, n)) for n in range(16)]
        post = (f"POST /api/voltage HTTP/1.1\r\nHost: {panel.authority}\r\nContent-Type: application/json\r\n"
                "Content-Length: 60\r\n\r\n").encode()
        body = threading.Thread(target=_body_never_comes, args=(panel.port, post, seen))
        for thread in slow + [body]:
            thread.start()
        time.sleep(1.5)
        # Meanwhile the panel answers as ever, while every slow one still sends.
        status, _, _ = panel.request("GET", "/api/state", timeout=10)
        assert status == 200
        assert len(seen) == 0, seen
        for thread in slow + [body]:
            thread.join(60)
        for n in range(16):
            answer, early = seen[n]
            assert early, "a slow connection was served to its end"
            assert answer.startswith(b"HTTP/1.1 408"), answer
        answer, early = seen["body"]
        assert early and answer.startswith(b"HTTP/1.1 408"), answer
        assert b"did not arrive whole" in answer
        assert panel.state()["outcomes"] == {}  # nothing reached the instrument


def _body_never_comes(port: int, head: bytes, seen: dict) -> None:
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(head)
        connection.settimeout(1.0)
        answer = b""
        for _ in range(59):  # a byte a second, one short of the length announced
            try:
                connection.sendall(b" ")
                answer += connection.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if answer:
                break
        # The rest of the answer, to the end of the connection.
        connection.settimeout(5.0)
        try:
            while chunk := connection.recv(4096):
                answer += chunk
        except OSError:
            pass
        seen["body"] = (answer, True)


def test_connections_beyond_the_cap_are_turned_away_at_once():
    with Panel() as panel:
        # Forty connections that say nothing: 32 are served (each waits for
        # its request), the others are answered at once.
        sockets = [socket.create_connection(("127.0.0.1", panel.port)) for _ in range(40)]
        try:
            selector = selectors.DefaultSelector()
            for connection in sockets:
                selector.register(connection, selectors.EVENT_READ)
            answers = {}
            deadline = time.monotonic() + 1.0  # before the served ones give up waiting
            while time.monotonic() < deadline:
                for key, _ in selector.select(deadline - time.monotonic()):
                    answers[key.fileobj] = key.fileobj.recv(4096)
                    selector.unregister(key.fileobj)
            selector.close()
            refused = [answer for answer in answers.values() if answer.startswith(b"HTTP/1.1 503")]
            assert len(refused) == 8, answers
            assert b"32 connections at once" in refused[0]
        finally:
            for connection in sockets:
                connection.close()
        status, _, _ = panel.request("GET", "/api/state")
        assert status == 200
