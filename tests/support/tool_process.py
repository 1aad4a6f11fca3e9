"""`kt5241` as a long-running process (`panel`, `serve`) against the tool's
own simulator, over GPIB or the serial line: started with `--json`, its
first line on standard output is the JSON object that says where it
listens; `stop()` ends it as Ctrl-C does.
"""

from __future__ import annotations

import json
import os
import selectors
import signal
import subprocess
import time
from typing import Dict, List, Sequence, Tuple


def tool_program() -> str:
    program = os.environ.get("KT5241_TOOL_PROGRAM")
    if not program:
        raise RuntimeError("KT5241_TOOL_PROGRAM is not set; run these tests through CTest")
    return program


def link_options(link: str) -> List[str]:
    return ["--sim"] if link == "gpib" else ["--sim", "--serial", "COM1"]


def tool_environment() -> Dict[str, str]:
    """This environment without the COM port names of other tests: --sim
    names its own."""
    return {k: v for k, v in os.environ.items() if not k.startswith("KT5241_COM")}


class ToolProcess:
    """A running `kt5241 ARGUMENTS`; `started` is its first JSON line."""

    what = "the tool"

    def __init__(self, arguments: Sequence[str]):
        self.process = subprocess.Popen([tool_program(), *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=tool_environment())
        self.log = ""
        line = self._first_line(timeout=20.0)
        try:
            self.started = json.loads(line)
        except ValueError:
            self.process.kill()
            _, err = self.process.communicate()
            raise RuntimeError(f"{self.what} did not start: {line!r} {err.decode(errors='replace')!r}")
        if not self.started.get("ok"):
            raise RuntimeError(f"{self.what} did not start: {self.started}")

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

    def stop(self, timeout: float = 30.0) -> Tuple[int, str, str]:
        """Ctrl-C, then its exit status, standard output and log (standard
        error, also kept in `log`)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        self.log = err.decode(errors="replace")
        return self.process.returncode, out.decode(errors="replace"), self.log

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.stop()
