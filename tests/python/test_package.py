"""The package itself: its status texts are the header's, its generated code
list is current, its type hints hold, its version is the project's."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
from typing import Dict, Tuple

import pytest

import kt5241

from conftest import SOURCE_DIR, environment

Codes = Dict[str, Dict[int, Tuple[str, str]]]


def test_the_generated_code_list_is_current() -> None:
    generator = SOURCE_DIR / "python" / "tools" / "generate_codes.py"
    result = subprocess.run([sys.executable, str(generator), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_the_code_lists_and_texts_are_the_headers(header_codes: Codes) -> None:
    from kt5241 import _codes
    assert header_codes["status"] and header_codes["port"]
    assert (_codes.STATUS_CODES, _codes.PORT_ERRORS) == (header_codes["status"], header_codes["port"])
    for codes in header_codes.values():
        for value, (_, text) in codes.items():
            assert kt5241.status_text(value) == text


def test_the_type_hints_hold() -> None:
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--cache-dir", os.devnull, str(SOURCE_DIR / "python" / "kt5241")],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_version_is_the_projects() -> None:
    assert kt5241.__version__ == environment("KT5241_PROJECT_VERSION")
