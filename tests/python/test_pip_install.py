"""`pip install ./python` without a network, into a virtual environment; the
installed package then drives the simulated instrument."""

from __future__ import annotations

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

PROGRAM = """
import importlib.metadata, pathlib, sys
import kt5241
here = pathlib.Path(kt5241.__file__).resolve()
assert pathlib.Path(sys.prefix).resolve() in here.parents, here
assert (here.parent / "py.typed").exists()
assert importlib.metadata.version("kt5241") == kt5241.__version__
with kt5241.open_gpib(5, reset=True) as source:
    source.configure_voltage(kt5241.VoltageRange.R10V, current_limit_mA=50.0)
    source.set_voltage(1500, kt5241.VoltageUnit.MV)
    print(source.voltage_config.range.name, source.voltage)
"""


def test_pip_installs_the_package_offline_into_a_venv(tmp_path: pathlib.Path) -> None:
    for module, package in (("ensurepip", "python3-venv"), ("pip", "python3-pip"),
                            ("setuptools", "python3-setuptools")):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed (Debian: {package})")
    # A copy, so that the build leaves nothing in the source tree.
    project = tmp_path / "python"
    shutil.copytree(SOURCE_DIR / "python", project,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / ("Scripts" if os.name == "nt" else "bin") / "python"

    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    install = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", str(project)],
        env=environment, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr

    run = subprocess.run([str(python), "-c", PROGRAM], env=environment, cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.split() == ["R10V", "1.5"]
