"""kt5241-tango as a real process, and the pieces it needs.

free_port(): a TCP port on the loopback interface that nothing listens on.

write_file_database(): a Tango file database (the server's -file= option)
declaring one server instance and its Kt5241 devices with their properties.
The server writes into it (its polling settings), so every server gets a
fresh one.

Process: a Tango server process started on a port of its own (also the
Tango database server, DataBaseds).

Server: kt5241-tango started on a port of its own, either with a file
database (reached with #dbase=no) or through the Tango database that
TANGO_HOST names (reached by device name).  Its output is collected, so
that a failing test can show it.
"""

from __future__ import annotations

import os
import pathlib
import signal
import socket
import subprocess
import threading
import time
from typing import Dict, List, Mapping, Optional, Sequence

import tango

READY = "Ready to accept request"
STARTUP_SECONDS = 30.0

# Property values as the database holds them: a text, or a list of texts.
Properties = Mapping[str, object]


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def _property_text(value: object) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, tuple)):
        return ",\\\n    ".join(_property_text(v) for v in value)
    return str(value)


def write_file_database(path: pathlib.Path, instance: str, devices: Mapping[str, Properties]) -> pathlib.Path:
    names = ", ".join(f'"{name}"' for name in devices)
    lines = [f"kt5241-tango/{instance}/DEVICE/Kt5241: {names}"]
    for name, properties in devices.items():
        for key, value in properties.items():
            lines.append(f"{name}->{key}: {_property_text(value)}")
    path.write_text("\n".join(lines) + "\n")
    return path


class ServerExited(RuntimeError):
    pass


class Process:
    """A Tango server process: ready once it prints READY."""

    def __init__(self, arguments_for_port, environment: Mapping[str, str]):
        self._arguments_for_port = arguments_for_port
        self.environment = dict(environment)
        self.port = 0
        self.output: List[str] = []
        self._process: Optional[subprocess.Popen[str]] = None
        self._ready = threading.Event()

    def start(self):
        # A port found free may be taken before the server binds it; then
        # the server exits at once and another port is tried.
        for _ in range(3):
            self.port = free_port()
            try:
                self._launch(self._arguments_for_port(self.port))
                return self
            except ServerExited:
                if not any("address" in line.lower() for line in self.output[-5:]):
                    raise
        raise ServerExited(self.describe("no free port"))

    def _launch(self, arguments: Sequence[str]) -> None:
        self.output.clear()
        self._ready.clear()
        self._process = subprocess.Popen(list(arguments), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, text=True, env=self.environment)
        threading.Thread(target=self._collect, args=(self._process,), daemon=True).start()
        deadline = time.monotonic() + STARTUP_SECONDS
        while not self._ready.wait(0.02):
            if self._process.poll() is not None:
                time.sleep(0.1)  # the rest of its output
                raise ServerExited(self.describe(f"{arguments[0]} exited with {self._process.returncode}"))
            if time.monotonic() > deadline:
                self.stop()
                raise ServerExited(self.describe(f"{arguments[0]} did not become ready"))

    def _collect(self, process: "subprocess.Popen[str]") -> None:
        assert process.stdout is not None
        for line in process.stdout:
            self.output.append(line.rstrip("\n"))
            if line.startswith(READY):
                self._ready.set()

    def describe(self, what: str) -> str:
        return what + ":\n" + "\n".join("    " + line for line in self.output)

    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def stop(self) -> Optional[int]:
        """Ends the server as Tango servers are ended (SIGTERM) and returns its status."""
        process = self._process
        if process is None:
            return None
        self._process = None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        return process.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()


class Server(Process):
    """kt5241-tango INSTANCE, with a file database or the one TANGO_HOST names."""

    def __init__(self, program: str, instance: str, environment: Mapping[str, str],
                 database: Optional[pathlib.Path] = None, arguments: Sequence[str] = ()):
        self.database = database
        options = list(arguments)

        def command(port: int) -> List[str]:
            result = [program, instance, *options]
            if database is not None:
                result.append(f"-file={database}")
            return result + ["-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"]

        super().__init__(command, environment)

    def device(self, name: str, timeout_ms: int = 3000) -> tango.DeviceProxy:
        """A client of the device; it reads the instrument, not the polling buffer."""
        if self.database is not None:
            proxy = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")
        else:
            proxy = tango.DeviceProxy(name)
        proxy.set_source(tango.DevSource.DEV)
        proxy.set_timeout_millis(timeout_ms)
        return proxy


def stop_polling(proxy: tango.DeviceProxy) -> None:
    """Stops the polling the class declares: a test that injects a fault for
    the next exchange wants it to be the client's, not a poll's."""
    proxy.stop_poll_attribute("Voltage")
    proxy.stop_poll_attribute("Current")
    proxy.stop_poll_command("State")
    proxy.state()  # waits for a poll still under way


def errors_of(failure: tango.DevFailed) -> List[tango.DevError]:
    return list(failure.args)


def wait_until(condition, seconds: float = 10.0, step: float = 0.05) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return bool(condition())


def environment_with(extra: Mapping[str, str], drop: Sequence[str] = ()) -> Dict[str, str]:
    result = {k: v for k, v in os.environ.items() if k not in drop}
    result.update(extra)
    return result
