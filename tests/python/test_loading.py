"""Loading the driver library: a KT5241_LIBRARY that names another library, a
missing file, a folder or a file that is no library says which file and what
is wrong with it, as an OSError (LibraryError), from the first call."""

from __future__ import annotations

import ctypes.util
import os
import pathlib
from typing import Iterator

import pytest

import kt5241
from kt5241 import _driver

from conftest import environment


@pytest.fixture
def unloaded(monkeypatch: pytest.MonkeyPatch) -> Iterator[pytest.MonkeyPatch]:
    """The package as before its first call; the loaded library comes back
    afterwards."""
    monkeypatch.setattr(_driver, "_library", None)
    yield monkeypatch


def refusal(monkeypatch: pytest.MonkeyPatch, value: str) -> str:
    monkeypatch.setenv("KT5241_LIBRARY", value)
    with pytest.raises(kt5241.LibraryError) as raised:
        kt5241.open_gpib(5)
    assert isinstance(raised.value, OSError)
    return str(raised.value)


def test_another_library_is_named_as_not_the_driver(unloaded: pytest.MonkeyPatch) -> None:
    other = environment("KT5241_GPIB_LIBRARY")  # a library of this project, without the driver
    assert refusal(unloaded, other) == (
        f"KT5241_LIBRARY={other} is not the kt5241 driver library: it has none of its "
        "functions (kt5241_init_gpib, kt5241_init_serial, ...)")


def test_a_system_library_by_name_is_named_too(unloaded: pytest.MonkeyPatch) -> None:
    name = ctypes.util.find_library("m")
    if name is None:
        pytest.skip("no C math library to name")
    assert refusal(unloaded, name).startswith(f"KT5241_LIBRARY={name} is not the kt5241 driver")


def test_a_missing_file_is_named(unloaded: pytest.MonkeyPatch, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "lib" / "libkt5241.so.1"
    assert refusal(unloaded, str(path)) == f"KT5241_LIBRARY names {str(path)!r}, which does not exist"


def test_a_folder_is_named(unloaded: pytest.MonkeyPatch, tmp_path: pathlib.Path) -> None:
    assert refusal(unloaded, str(tmp_path)) == (
        f"KT5241_LIBRARY names {str(tmp_path)!r}, which is a folder, not the library file")


def test_a_file_that_is_no_library_gives_the_systems_reason(unloaded: pytest.MonkeyPatch,
                                                             tmp_path: pathlib.Path) -> None:
    path = tmp_path / "libkt5241.so.1"
    path.write_text("not a library\n")
    text = refusal(unloaded, str(path))
    assert text.startswith(f"KT5241_LIBRARY names {str(path)!r}, which cannot be loaded: ")
    assert "invalid ELF header" in text or "too short" in text


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_is_named(unloaded: pytest.MonkeyPatch, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "libkt5241.so.1"
    path.write_bytes(pathlib.Path(environment("KT5241_LIBRARY")).read_bytes())
    path.chmod(0)
    assert refusal(unloaded, str(path)) == (
        f"KT5241_LIBRARY names {str(path)!r}, which this user may not read")


def test_without_kt5241_library_the_names_tried_are_listed(unloaded: pytest.MonkeyPatch,
                                                           tmp_path: pathlib.Path) -> None:
    unloaded.delenv("KT5241_LIBRARY")
    unloaded.setattr(_driver, "_candidates", lambda: [str(tmp_path / "libkt5241.so.1")])
    with pytest.raises(kt5241.LibraryError) as raised:
        kt5241.open_gpib(5)
    text = str(raised.value)
    assert text.startswith("cannot find the kt5241 driver library (install it, or set "
                           f"KT5241_LIBRARY to its path); tried {tmp_path}/libkt5241.so.1: ")


def test_the_driver_itself_loads(unloaded: pytest.MonkeyPatch) -> None:
    unloaded.setenv("KT5241_LIBRARY", environment("KT5241_LIBRARY"))
    with kt5241.open_gpib(5, reset=True) as source:
        assert source.voltage == 0.0
