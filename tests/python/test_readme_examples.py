"""Every Python example of python/README.md and of the project's README runs
as written against the simulated instrument: over GPIB at address 5, and
over the serial line against a kt5241-sim started without options, whose
instrument has the package's serial defaults."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from typing import List

import pytest

from conftest import SOURCE_DIR, environment
from simulators import SerialSimulator

READMES = [SOURCE_DIR / "python" / "README.md", SOURCE_DIR / "README.md"]


def examples() -> List[object]:
    found = []
    for readme in READMES:
        blocks = re.findall(r"^```python\n(.*?)^```", readme.read_text(encoding="utf-8"),
                            re.MULTILINE | re.DOTALL)
        for number, block in enumerate(blocks, 1):
            found.append(pytest.param(block, id=f"{readme.relative_to(SOURCE_DIR)}-{number}"))
    return found


def test_the_readmes_have_examples() -> None:
    assert len(examples()) >= 6


@pytest.mark.parametrize("code", examples())
def test_the_example_runs(code: str) -> None:
    if "pymeasure" in code:
        pytest.importorskip("pymeasure", reason="PyMeasure is not installed (python3-pymeasure)")
    simulator = SerialSimulator(environment("KT5241_SIM_PROGRAM"))
    try:
        env = dict(os.environ, KT5241_COM1=simulator.path)
        run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                             text=True, timeout=60)
    finally:
        assert simulator.stop() == 0
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stderr == ""
