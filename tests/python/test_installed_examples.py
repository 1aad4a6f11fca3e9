"""The installed examples build on their own against the installed driver and
run against the installed simulator, over GPIB and over the serial line."""

from __future__ import annotations

import os
import pathlib
import subprocess
from typing import Dict, List, Optional

import pytest

from conftest import environment
from simulators import SerialSimulator

LAST_LINES = {"kt5241_example_c": "voltage 1.5 V", "kt5241_example_cpp": "current 2.5 mA"}


def run(command: List[object], env: Optional[Dict[str, str]] = None) -> str:
    result = subprocess.run([str(part) for part in command], env=env, capture_output=True,
                            text=True)
    assert result.returncode == 0, f"{command}:\n{result.stdout}{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    prefix = tmp_path_factory.mktemp("prefix")
    run([environment("KT5241_CMAKE"), "--install", environment("KT5241_BUILD_DIR"),
         "--prefix", prefix])
    return prefix


@pytest.fixture(scope="module")
def examples(installed: pathlib.Path, tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    build = tmp_path_factory.mktemp("examples")
    cmake = environment("KT5241_CMAKE")
    run([cmake, "-S", installed / "share" / "doc" / "kt5241" / "examples", "-B", build,
         "-G", environment("KT5241_CMAKE_GENERATOR"), f"-DCMAKE_PREFIX_PATH={installed}",
         f"-DCMAKE_C_COMPILER={environment('KT5241_C_COMPILER')}",
         f"-DCMAKE_CXX_COMPILER={environment('KT5241_CXX_COMPILER')}"])
    run([cmake, "--build", build])
    return build


@pytest.mark.parametrize("program", list(LAST_LINES))
def test_over_gpib(installed: pathlib.Path, examples: pathlib.Path, program: str) -> None:
    library = installed / environment("KT5241_INSTALL_LIBDIR") / "kt5241" / "libkt5241sim_gpib.so"
    output = run([examples / program, "gpib", "5"],
                 env=dict(os.environ, KT5241_GPIB_LIBRARY=str(library)))
    assert output.splitlines()[-1] == LAST_LINES[program]


@pytest.mark.parametrize("program", list(LAST_LINES))
def test_over_the_serial_line(installed: pathlib.Path, examples: pathlib.Path,
                              program: str) -> None:
    simulator = SerialSimulator(str(installed / "bin" / "kt5241-sim"), ["--instrument", "1,2"])
    try:
        output = run([examples / program, "serial", "1", "1", "2"],
                     env=dict(os.environ, KT5241_COM1=simulator.path))
    finally:
        assert simulator.stop() == 0
    assert output.splitlines()[-1] == LAST_LINES[program]
