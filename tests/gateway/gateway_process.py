"""`kt5241 serve` (and `kt5241 panel --serve`) as a process against the
tool's own simulator, over GPIB or the serial line, on ports the system
chooses (`--listen 127.0.0.1:0`); the resource names and ports come from
the JSON line it prints at start-up.  Its log is its standard error.
"""

from __future__ import annotations

import json
import os
import selectors
import signal
import socket
import subprocess
import time
from typing import List, Optional, Sequence, Tuple

LINKS = ["gpib", "serial"]


def tool_program() -> str:
    program = os.environ.get("KT5241_TOOL_PROGRAM")
    if not program:
        raise RuntimeError("KT5241_TOOL_PROGRAM is not set; run these tests through CTest (ctest -R '^gateway')")
    return program


def link_options(link: str) -> List[str]:
    return ["--sim"] if link == "gpib" else ["--sim", "--serial", "COM1"]


def run_tool(arguments: Sequence[str], timeout: float = 30.0) -> subprocess.CompletedProcess:
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KT5241_COM")}
    return subprocess.run([tool_program(), *arguments], capture_output=True, text=True, timeout=timeout,
                          env=environment)


class Served:
    """A running `kt5241 ... serve` (or `panel --serve`); `stop()` ends it as Ctrl-C does."""

    def __init__(self, link: str = "gpib", options: Sequence[str] = (), command: Sequence[str] = ("serve",),
                 listen: Optional[str] = "127.0.0.1:0"):
        self.link = link
        arguments = [tool_program(), *link_options(link), "--json", *options, *command]
        if listen is not None:
            arguments += ["--serve-listen" if command[0] == "panel" else "--listen", listen]
        if command[0] == "panel":
            arguments += ["--listen", "127.0.0.1:0"]
        environment = {k: v for k, v in os.environ.items() if not k.startswith("KT5241_COM")}
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        line = self._first_line(timeout=20.0)
        try:
            self.started = json.loads(line)
        except ValueError:
            self.process.kill()
            _, err = self.process.communicate()
            raise RuntimeError(f"serve did not start: {line!r} {err.decode(errors='replace')!r}")
        if not self.started.get("ok"):
            raise RuntimeError(f"serve did not start: {self.started}")
        served = self.started["serve"] if command[0] == "panel" else self.started
        self.instruments = served["instruments"]
        self.ports = [one["port"] for one in self.instruments]
        self.resources = [one["resource"] for one in self.instruments]
        self.port = self.ports[0]
        self.resource = self.resources[0]
        self.log = ""

    def _first_line(self, timeout: float) -> str:
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        line = b""
        deadline = time.monotonic() + timeout
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            byte = os.read(self.process.stdout.fileno(), 1)
            if not byte:
                break
            line += byte
        selector.close()
        return line.decode(errors="replace")

    def connect(self, index: int = 0, timeout: float = 10.0) -> "Client":
        return Client(self.ports[index], timeout)

    def stop(self, timeout: float = 30.0) -> Tuple[int, str, str]:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        self.log = err.decode(errors="replace")
        return self.process.returncode, out.decode(errors="replace"), self.log

    def __enter__(self) -> "Served":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


class Client:
    """A raw socket to one instrument of the gateway: bytes out, lines back."""

    def __init__(self, port: int, timeout: float = 10.0):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""

    def send(self, data: bytes) -> None:
        self.socket.sendall(data)

    def line(self, timeout: Optional[float] = None) -> Optional[bytes]:
        """The next answer line without its LF; None when none comes in time (or the gateway closed)."""
        if timeout is not None:
            self.socket.settimeout(timeout)
        while b"\n" not in self.pending:
            try:
                got = self.socket.recv(4096)
            except socket.timeout:
                return None
            if not got:
                return None
            self.pending += got
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def ask(self, message: str, timeout: float = 10.0) -> Optional[str]:
        self.send(message.encode() + b"\n")
        answer = self.line(timeout)
        return None if answer is None else answer.decode()

    def closed_by_gateway(self, timeout: float = 10.0) -> bool:
        """Whether the gateway ends the connection (within `timeout`) without a byte."""
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self) -> None:
        self.socket.close()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
