"""`kt5241 serve` (and `kt5241 panel --serve`) as a process against the
tool's own simulator, over GPIB or the serial line, on ports the system
chooses (`--listen 127.0.0.1:0`); the resource names and ports come from
the JSON line it prints at start-up.  Its log is its standard error.
"""

from __future__ import annotations

import socket
import subprocess
import sys
from pathlib import Path
from typing import Optional, Sequence

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tool_process import ToolProcess, link_options, tool_environment, tool_program  # noqa: E402

LINKS = ["gpib", "serial"]


def run_tool(arguments: Sequence[str], timeout: float = 30.0) -> subprocess.CompletedProcess:
    return subprocess.run([tool_program(), *arguments], capture_output=True, text=True, timeout=timeout,
                          env=tool_environment())


class Served(ToolProcess):
    """A running `kt5241 ... serve` (or `panel --serve`); `stop()` ends it as Ctrl-C does."""

    what = "serve"

    def __init__(self, link: str = "gpib", options: Sequence[str] = (), command: Sequence[str] = ("serve",),
                 listen: Optional[str] = "127.0.0.1:0"):
        self.link = link
        arguments = [*link_options(link), "--json", *options, *command]
        if listen is not None:
            arguments += ["--serve-listen" if command[0] == "panel" else "--listen", listen]
        if command[0] == "panel":
            arguments += ["--listen", "127.0.0.1:0"]
        super().__init__(arguments)
        served = self.started["serve"] if command[0] == "panel" else self.started
        self.instruments = served["instruments"]
        self.ports = [one["port"] for one in self.instruments]
        self.resources = [one["resource"] for one in self.instruments]
        self.port = self.ports[0]
        self.resource = self.resources[0]

    def connect(self, index: int = 0, timeout: float = 10.0) -> "Client":
        return Client(self.ports[index], timeout)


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
