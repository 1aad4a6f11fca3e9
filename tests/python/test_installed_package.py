"""`cmake --install` puts the package next to the library (component
python, or every install with KT5241_INSTALL_PYTHON): the installed package
loads the installed library, without KT5241_LIBRARY, and drives the
simulated instrument."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

from conftest import environment

PROGRAM = """
import importlib.metadata, pathlib, sys
import kt5241, kt5241.pymeasure
prefix = pathlib.Path(sys.argv[1]).resolve()
assert prefix in pathlib.Path(kt5241.__file__).resolve().parents, kt5241.__file__
library = pathlib.Path(kt5241.load_library()._name).resolve()
assert library == (prefix / sys.argv[2] / "libkt5241.so.1").resolve(), library
assert importlib.metadata.version("kt5241") == kt5241.__version__
with kt5241.open_gpib(5, reset=True) as source:
    source.voltage = 2.5
    print(source.voltage)
"""


def test_the_installed_package_loads_the_installed_library(tmp_path: pathlib.Path) -> None:
    cmake, build = environment("KT5241_CMAKE"), environment("KT5241_BUILD_DIR")
    prefix = tmp_path / "prefix"
    for component in ([], ["--component", "python"]):
        subprocess.run([cmake, "--install", build, "--prefix", str(prefix), *component],
                       check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k != "KT5241_LIBRARY"}
    env["PYTHONPATH"] = str(prefix / environment("KT5241_PYTHON_INSTALL_DIR"))
    run = subprocess.run([sys.executable, "-c", PROGRAM, str(prefix),
                          environment("KT5241_INSTALL_LIBDIR")],
                         env=env, cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.split() == ["2.5"]
