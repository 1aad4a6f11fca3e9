"""The two ends of the simulated instrument that the Python tests drive.

GpibBus: the control entry of the simulated GPIB library, loaded into this
process.  dlopen hands back the one copy that the driver loads through
KT5241_GPIB_LIBRARY, so both share one bus.

SerialSimulator: kt5241-sim as a child process on a new pseudo-terminal,
controlled through its standard input.

Also a program: `simulators.py SIM [SIM OPTIONS...] -- COMMAND...` runs
COMMAND with KT5241_COM1 naming the line of a kt5241-sim started with the
options, and exits with COMMAND's status.
"""

from __future__ import annotations

import ctypes
import os
import subprocess
import sys
from typing import Dict, List, Optional, Sequence


def parse_state(line: str) -> Dict[str, str]:
    """The `key=value` words of a `state` reply."""
    return dict(word.split("=", 1) for word in line.split())


class GpibBus:
    def __init__(self, library_path: str):
        self._control = ctypes.CDLL(library_path).kt5241sim_gpib_control
        self._control.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)
        self._control.restype = ctypes.c_int

    def control(self, request: str) -> str:
        reply = ctypes.create_string_buffer(8192)
        length = self._control(request.encode("latin-1"), reply, len(reply))
        text = reply.value.decode("latin-1")
        if length < 0:
            raise RuntimeError(f"simulated GPIB library refused {request!r}: {text}")
        return text


class SerialSimulator:
    """kt5241-sim with --control; `path` is its line's device."""

    def __init__(self, program: str, options: Sequence[str] = ()):
        self._process = subprocess.Popen(
            [program, *options, "--control"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True, encoding="latin-1")
        assert self._process.stdout is not None
        self.path = self._process.stdout.readline().strip()
        if not self.path:
            self.stop()
            raise RuntimeError(f"{program} printed no device path (exit {self._process.returncode})")

    def control(self, request: str) -> str:
        """The reply to one control request, without the closing `ok`."""
        stdin, stdout = self._process.stdin, self._process.stdout
        assert stdin is not None and stdout is not None
        stdin.write(request + "\n")
        stdin.flush()
        lines: List[str] = []
        while True:
            line = stdout.readline()
            if not line:
                raise RuntimeError(f"kt5241-sim ended during {request!r}")
            line = line.rstrip("\n")
            if line == "ok":
                return "\n".join(lines)
            if line.startswith("error: ") and not lines:
                raise RuntimeError(f"kt5241-sim refused {request!r}: {line}")
            lines.append(line)

    def stop(self) -> Optional[int]:
        """Ends the program (it stops when its standard input ends)."""
        if self._process.stdin is not None and not self._process.stdin.closed:
            self._process.stdin.close()
        try:
            self._process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        if self._process.stdout is not None:
            self._process.stdout.close()
        return self._process.returncode


def main(argv: List[str]) -> int:
    if len(argv) < 4 or "--" not in argv[2:]:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--", 2)
    simulator = SerialSimulator(argv[1], argv[2:split])
    try:
        environment = dict(os.environ, KT5241_COM1=simulator.path)
        return subprocess.run(argv[split + 1:], env=environment).returncode
    finally:
        simulator.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
