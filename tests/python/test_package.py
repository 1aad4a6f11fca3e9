"""The package itself: its status texts and StatusCode are the header's, its
generated code list and client tables are current, its type hints hold,
help(kt5241) is a short overview, its version is the project's."""

from __future__ import annotations

import importlib.util
import os
import pydoc
import re
import subprocess
import sys
from typing import Dict, Tuple

import pytest

import kt5241

from conftest import SOURCE_DIR, environment

Codes = Dict[str, Dict[int, Tuple[str, str]]]


def test_the_generated_code_list_and_client_tables_are_current() -> None:
    # _codes.py from kt5241.h, _tables.py from client/'s tables.h.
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


def test_status_code_is_the_headers_list_by_name(header_codes: Codes) -> None:
    listed = {**header_codes["status"], **header_codes["port"]}
    assert {code.value: f"kt5241_{code.name}" for code in kt5241.StatusCode} == \
        {value: name for value, (name, _) in listed.items()}


def test_help_is_a_short_overview_of_the_openers_the_methods_and_the_exceptions() -> None:
    text = pydoc.render_doc(kt5241, renderer=pydoc.plaintext)
    overview = text.split("DESCRIPTION", 1)[1].split("PACKAGE CONTENTS", 1)[0]
    methods = [name for name in vars(kt5241.Instrument) if not name.startswith("_")]
    exceptions = [name for name, value in vars(kt5241).items()
                  if isinstance(value, type) and issubclass(value, BaseException)]
    assert len(methods) > 20 and len(exceptions) > 12
    for name in ["open_gpib", "open_serial", *methods, *exceptions]:
        assert re.search(rf"\b{name}\b", overview), name
    assert overview.index("open_gpib") < overview.index("set_voltage") < \
        overview.index("ArgumentError")
    assert len(text.splitlines()) < 150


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
