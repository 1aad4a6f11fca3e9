"""Whom the gateway serves and how it starts: loopback by default; beyond
it an allow-list is required (exit status 2 without one), and clients
outside the list are closed at once; the ports of several instruments; a
port in use, or one the user may not take, leaves the instruments alone;
the options' usage errors."""

from __future__ import annotations

import os
import pathlib
import socket
import subprocess
import tempfile

import pytest

from gateway_process import Served, run_tool, tool_program


def free_port_pair() -> int:
    """A port whose next port is free too (as far as one can tell)."""
    for _ in range(50):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port >= 65535:
            continue
        try:
            with socket.socket() as a, socket.socket() as b:
                a.bind(("127.0.0.1", port))
                b.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    pytest.skip("no pair of free ports found")


@pytest.mark.parametrize("arguments, words", [
    (["--sim", "serve", "--listen", "0.0.0.0:0"], "--allow"),
    (["--sim", "serve", "--listen", "[::]:0"], "--allow"),
    (["--sim", "serve", "--allow", "10.0.0.0/33"], "prefix length"),
    (["--sim", "serve", "--allow", "lab-pc"], "not an address block"),
    (["--sim", "serve", "--listen", "127.0.0.1:70000"], "0..65535"),
    (["--sim", "serve", "--max-clients", "0"], "--max-clients"),
    (["--sim", "serve", "--line-deadline", "1ms"], "--line-deadline"),
    (["--sim", "serve", "--instrument", "31"], "GPIB primary address"),
    (["--sim", "--serial", "COM1", "serve", "--instrument", "1"], "group,user"),
    (["--sim", "serve", "--instrument", "5", "--instrument", "5"], "named twice"),
    (["--sim", "serve", "extra"], "no arguments"),
    (["--sim", "idn", "--allow", "127.0.0.1"], "applies to serve"),
    (["--sim", "panel", "--instrument", "5"], "--instrument applies to serve"),
    (["--sim", "idn", "--serve"], "--serve applies to the panel"),
    (["--sim", "serve", "--serve-listen", "127.0.0.1:0"], "--serve-listen applies"),
    (["--sim", "panel", "--serve", "--serve-listen", "0.0.0.0:0"], "--allow"),
])
def test_wrong_options_are_usage_errors_and_nothing_starts(arguments, words):
    result = run_tool(arguments)
    assert result.returncode == 2, result
    assert words in result.stderr, result.stderr
    assert "TCPIP0::" not in result.stdout


def test_a_client_outside_the_allow_list_is_closed_at_once_and_named_in_the_log():
    with Served("gpib", options=["--allow", "10.0.0.0/8", "--allow", "fd00::/8"]) as served:
        client = served.connect()
        assert client.closed_by_gateway(timeout=5.0)
        client.close()
        _, _, log = served.stop()
    assert "refused at port" in log and "not in the allow-list" in log
    assert "127.0.0.1:" in log.split("refused")[0].splitlines()[-1]


def test_an_allow_list_beyond_loopback_serves_the_clients_it_names():
    with Served("gpib", options=["--allow", "127.0.0.0/8"], listen="0.0.0.0:0") as served:
        assert "0.0.0.0" not in served.resource  # the machine's name in the resource
        with served.connect() as client:
            assert client.ask("*OPC?") == "1"


def test_several_instruments_get_the_next_ports_and_each_its_resource_name():
    port = free_port_pair()
    with Served("gpib", options=["--instrument", "5", "--instrument", "7"], listen=f"127.0.0.1:{port}") as served:
        assert served.ports == [port, port + 1]
        assert served.resources == [f"TCPIP0::127.0.0.1::{port}::SOCKET", f"TCPIP0::127.0.0.1::{port + 1}::SOCKET"]
        assert [one["connection"]["address"] for one in served.instruments] == [5, 7]
        with served.connect(0) as five, served.connect(1) as seven:
            assert "GPIB05" in five.ask("*IDN?") and "GPIB07" in seven.ask("*IDN?")
            five.send(b"SOUR:VOLT 2\n")
            assert seven.ask("SOUR:VOLT?") == "+0.000000E+00"  # another instrument
            assert five.ask("SOUR:VOLT?") == "+2.000000E+00"


def test_the_default_is_loopback_port_5025_and_the_text_names_each_resource():
    result = run_tool(["--sim", "serve", "--help"])
    assert result.returncode == 0 and "127.0.0.1:5025" in result.stdout and "gateway.md" in result.stdout


def test_a_port_in_use_ends_serve_before_any_instrument_is_opened(tmp_path):
    log = tmp_path / "messages.log"
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        result = run_tool(["--sim", "--sim-log", str(log), "serve", "--listen", f"127.0.0.1:{port}"])
    assert result.returncode == 1
    assert f"cannot listen on 127.0.0.1 port {port}" in result.stderr
    assert log.read_text() == ""  # not even *IDN? went out


def privileged_free_port() -> int:
    for port in range(900, 1000):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    pytest.skip("no free port below 1024")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to change to nobody")
def test_a_port_below_1024_is_root_s_and_another_user_is_told_why():
    port = privileged_free_port()
    as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    directory = tempfile.TemporaryDirectory(prefix="kt5241-gateway-", dir="/tmp")
    os.chmod(directory.name, 0o777)  # for nobody's log
    log = pathlib.Path(directory.name) / "messages.log"
    result = subprocess.run([*as_nobody, tool_program(), "--sim", "--sim-log", str(log), "serve", "--listen",
                             f"127.0.0.1:{port}"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 1, result
    assert f"cannot listen on 127.0.0.1 port {port}: Permission denied" in result.stderr
    assert log.read_text() == ""  # the instrument was left alone
    directory.cleanup()
    with Served("gpib", listen=f"127.0.0.1:{port}") as served:  # as root
        assert served.ports == [port]
        with served.connect() as client:
            assert client.ask("*OPC?") == "1"
