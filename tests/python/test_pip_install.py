"""The documented offline installation, `pip install --no-build-isolation
--no-index ./python` with Debian's setuptools, into a virtual environment
that sees the system's packages: it needs no network, leaves the source
tree as it was, and the installed package drives the simulated
instrument."""

from __future__ import annotations

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
from typing import List

import pytest

from conftest import SOURCE_DIR

COMMAND = ["pip", "install", "--no-build-isolation", "--no-index", "./python"]

PROGRAM = """
import importlib.metadata, importlib.util, pathlib, sys
import kt5241
here = pathlib.Path(kt5241.__file__).resolve()
assert pathlib.Path(sys.prefix).resolve() in here.parents, here
assert (here.parent / "py.typed").exists()
assert importlib.metadata.version("kt5241") == kt5241.__version__
if importlib.util.find_spec("pymeasure"):
    import kt5241.pymeasure
with kt5241.open_gpib(5, reset=True) as source:
    source.configure_voltage(kt5241.VoltageRange.R10V, current_limit_mA=50.0)
    source.set_voltage(1500, "mV")
    print(source.voltage_config.range.name, source.voltage)
"""


def source_tree_files() -> List[str]:
    """Every file and folder under python/, ignored ones included."""
    root = SOURCE_DIR / "python"
    return sorted(str(path.relative_to(root)) for path in root.rglob("*"))


def git_status() -> str:
    if shutil.which("git") is None or not (SOURCE_DIR / ".git").exists():
        return ""
    return subprocess.run(["git", "status", "--porcelain", "--ignored", "--", "python"],
                          cwd=SOURCE_DIR, capture_output=True, text=True).stdout


def test_the_readme_gives_this_command() -> None:
    for readme in (SOURCE_DIR / "README.md", SOURCE_DIR / "python" / "README.md"):
        assert " ".join(COMMAND) in readme.read_text(encoding="utf-8"), readme


def test_pip_installs_the_package_offline_into_a_venv(tmp_path: pathlib.Path) -> None:
    for module, package in (("ensurepip", "python3-venv"), ("pip", "python3-pip"),
                            ("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed (Debian: {package})")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / ("Scripts" if os.name == "nt" else "bin") / "python"

    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    files, status = source_tree_files(), git_status()
    install = subprocess.run([str(python), "-m", *COMMAND], cwd=SOURCE_DIR, env=environment,
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    assert source_tree_files() == files
    assert git_status() == status

    run = subprocess.run([str(python), "-c", PROGRAM], env=environment, cwd=tmp_path,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.split() == ["R10V", "1.5"]
