"""Every Python example runs as written against the simulated instrument and
passes mypy --strict: the blocks of python/README.md and of the project's
README, the examples after "Example::" in the package's docstrings, and
examples/python.  They run over GPIB at address 5, and over the serial line
against a kt5241-sim started without options, whose instrument has the
package's serial defaults."""

from __future__ import annotations

import importlib
import inspect
import os
import pathlib
import pkgutil
import re
import subprocess
import sys
import textwrap
from typing import Any, Iterator, List, Tuple

import pytest

import kt5241

from conftest import SOURCE_DIR, environment
from simulators import SerialSimulator

READMES = [SOURCE_DIR / "python" / "README.md", SOURCE_DIR / "README.md"]
EXAMPLE = re.compile(r"Example::\n\n((?:(?: {4}.*)?\n)+)")


def readme_examples() -> List[Tuple[str, str]]:
    found = []
    for readme in READMES:
        blocks = re.findall(r"^```python\n(.*?)^```", readme.read_text(encoding="utf-8"),
                            re.MULTILINE | re.DOTALL)
        for number, block in enumerate(blocks, 1):
            found.append((f"{readme.relative_to(SOURCE_DIR)}-{number}", block))
    return found


def documented_objects() -> Iterator[Tuple[str, Any]]:
    """The package's modules and everything they define, by qualified name."""
    names = [kt5241.__name__] + [f"kt5241.{module.name}" for module in
                                 pkgutil.iter_modules(kt5241.__path__)]
    for name in names:
        module = importlib.import_module(name)
        yield name, module
        for member_name, member in vars(module).items():
            if getattr(member, "__module__", None) != name:
                continue
            yield f"{name}.{member_name}", member
            for attribute_name, attribute in vars(member).items() if inspect.isclass(member) else ():
                yield f"{name}.{member_name}.{attribute_name}", attribute


def docstring_examples() -> List[Tuple[str, str]]:
    found = []
    for name, thing in documented_objects():
        text = inspect.getdoc(thing) if not isinstance(thing, (str, int, float)) else None
        for number, match in enumerate(EXAMPLE.finditer((text or "") + "\n"), 1):
            found.append((f"{name}-{number}", textwrap.dedent(match.group(1))))
    return found


def all_examples() -> List[Tuple[str, str]]:
    return readme_examples() + docstring_examples()


def test_the_readmes_and_the_docstrings_have_examples() -> None:
    assert len(readme_examples()) >= 6
    assert {name for name, _ in docstring_examples()} >= {"kt5241-1", "kt5241.pymeasure-1"}


@pytest.mark.parametrize("code", [pytest.param(code, id=name) for name, code in all_examples()])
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


def test_every_example_passes_mypy_strict(tmp_path: pathlib.Path) -> None:
    pytest.importorskip("mypy", reason="mypy is not installed (Debian: python3-mypy)")
    files = []
    for number, (name, code) in enumerate(all_examples()):
        path = tmp_path / f"example_{number}.py"
        path.write_text(f"# {name}\n{code}", encoding="utf-8")
        files.append(str(path))
    files += [str(path) for path in sorted((SOURCE_DIR / "examples" / "python").glob("*.py"))]
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         *files], env=dict(os.environ, MYPYPATH=str(SOURCE_DIR / "python")),
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
