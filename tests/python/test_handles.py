"""A handle reaches its own instrument or nothing: not while the driver is on
the other interface, not once its instrument was closed, by whichever
handle, or lost its slot in a failed opening."""

from __future__ import annotations

from typing import Callable, List, Tuple

import pytest

import kt5241
from kt5241 import VoltageRange

from conftest import SERIAL_PORT, Link

Call = Callable[[kt5241.Instrument], object]

# Every kind of call a handle makes, with the C function it names.
CALLS = [
    ("set_voltage", lambda s: s.set_voltage(7.0), "kt5241_set_volt_value"),
    ("voltage=", lambda s: setattr(s, "voltage", 7.0), "kt5241_set_volt_value"),
    ("current=", lambda s: setattr(s, "current", 0.001), "kt5241_set_curr_value"),
    ("voltage", lambda s: s.voltage, "kt5241_get_volt_value"),
    ("current", lambda s: s.current, "kt5241_get_curr_value"),
    ("configure_voltage", lambda s: s.configure_voltage(VoltageRange.R10V, current_limit_mA=50.0),
     "kt5241_set_volt_config"),
    ("voltage_config", lambda s: s.voltage_config, "kt5241_get_volt_config"),
    ("current_config", lambda s: s.current_config, "kt5241_get_curr_config"),
    ("send", lambda s: s.send("SOUR:VOLT 7"), "kt5241_send_scpi"),
    ("query", lambda s: s.query("*IDN?"), "kt5241_receive_scpi"),
    ("system_error", lambda s: s.system_error(), "kt5241_system_error"),
    ("errors", lambda s: s.errors(), "kt5241_system_error"),
    ("status", lambda s: s.status, "kt5241_receive_scpi"),
    ("lock_keys", lambda s: s.lock_keys(), "kt5241_system_keyboard"),
]
CALL_PARAMS = [pytest.param(call, function, id=name) for name, call, function in CALLS]


@pytest.fixture
def both_links(gpib_link: Link, one_serial_link: Link) -> Tuple[Link, Link]:
    return gpib_link, one_serial_link


def gpib_addresses_held(gpib: Link) -> List[str]:
    """The primary addresses of the GPIB descriptors the driver holds."""
    return sorted(entry.split(":")[1] for entry in gpib.control("descriptors").split())


def quiet(*links: Link) -> None:
    for link in links:
        link.control(f"clear-log {link.target}")


@pytest.mark.parametrize("first", ["gpib", "serial"])
@pytest.mark.parametrize("call, function", CALL_PARAMS)
def test_a_handle_sends_nothing_while_the_driver_is_on_the_other_link(
        both_links: Tuple[Link, Link], first: str, call: Call, function: str) -> None:
    gpib, serial = both_links
    mine, other = (gpib, serial) if first == "gpib" else (serial, gpib)
    with mine.open() as handle, other.open() as newer:
        assert handle.id == newer.id  # the number is the other instrument's too
        quiet(mine, other)
        with pytest.raises(kt5241.InterfaceChangedError) as raised:
            call(handle)
        assert (raised.value.status, raised.value.function) == (232, function)
        assert isinstance(raised.value, kt5241.Kt5241Error)
        assert mine.log() == [] and other.log() == []
        assert "not reachable" in repr(handle)


def test_an_opening_on_its_own_link_makes_a_handle_reachable_again(
        both_links: Tuple[Link, Link]) -> None:
    gpib, serial = both_links
    with gpib.open() as handle, serial.open():
        with pytest.raises(kt5241.InterfaceChangedError):
            handle.set_voltage(7.0)
        with gpib.open(other=True):
            handle.set_voltage(2.0)
    assert float(gpib.state()["volt"]) == 2.0
    assert float(serial.state()["volt"]) == 0.0


@pytest.mark.parametrize("call, function", CALL_PARAMS)
def test_two_handles_of_one_instrument_share_its_closing(link: Link, call: Call,
                                                         function: str) -> None:
    first = link.open()
    second = link.open(reset=False)
    assert second.id == first.id
    first.close()
    assert second.closed and "closed" in repr(second)
    quiet(link)
    with pytest.raises(kt5241.InstrumentClosedError) as raised:
        call(second)
    assert (raised.value.status, raised.value.function) == (232, function)
    assert "closed by close()" in raised.value.text
    assert link.log() == []
    second.close()  # closed already: nothing to do


def test_a_handle_closed_while_the_driver_is_on_the_other_link_is_released_later(
        both_links: Tuple[Link, Link]) -> None:
    gpib, serial = both_links
    handle = gpib.open()
    with serial.open() as newer:
        handle.close()  # the driver would close the serial instrument of that number
        assert handle.closed
        assert newer.voltage == 0.0
        assert gpib_addresses_held(gpib) == ["5"]
        with gpib.open(other=True):
            assert gpib_addresses_held(gpib) == ["7"]


def test_closing_while_the_driver_is_on_the_other_link_spares_a_reopened_instrument(
        both_links: Tuple[Link, Link]) -> None:
    gpib, serial = both_links
    handle = gpib.open()
    with serial.open():
        handle.close()
    with gpib.open() as again:  # the same slot, taken over: it stays open
        assert again.id == handle.id and not again.closed
        assert again.voltage == 0.0
        assert gpib_addresses_held(gpib) == ["5"]


# A failed opening of an instrument that is open already: the driver
# releases its slot, which the next opening of another instrument takes.
def fail_gpib_read(link: Link, monkeypatch: pytest.MonkeyPatch) -> Callable[[], object]:
    link.control("fail ibrd")
    return lambda: link.open(reset=False)


def fail_serial_answer(link: Link, monkeypatch: pytest.MonkeyPatch) -> Callable[[], object]:
    link.control(f"fault eot at={link.target}")
    return lambda: link.open(reset=False)


def fail_serial_port(link: Link, monkeypatch: pytest.MonkeyPatch) -> Callable[[], object]:
    monkeypatch.setenv("KT5241_COM2", "/nonexistent/kt5241-com2")
    group, user = (int(part) for part in link.target.split(","))
    return lambda: kt5241.open_serial(SERIAL_PORT + 1, group=group, user=user)


@pytest.mark.parametrize("failure, status", [
    pytest.param(fail_gpib_read, 231, id="gpib-read"),
    pytest.param(fail_serial_answer, 301, id="serial-eot"),
    pytest.param(fail_serial_port, -102, id="serial-port"),
])
def test_a_handle_whose_slot_a_failed_opening_released_never_drives_its_successor(
        both_links: Tuple[Link, Link], monkeypatch: pytest.MonkeyPatch,
        failure: Callable[[Link, pytest.MonkeyPatch], Callable[[], object]],
        status: int) -> None:
    link = both_links[0] if failure is fail_gpib_read else both_links[1]
    handle = link.open()
    open_again = failure(link, monkeypatch)
    with pytest.raises(kt5241.Kt5241Error) as raised:
        open_again()
    assert raised.value.status == status
    with link.open(other=True) as successor:
        assert successor.id == handle.id
        with pytest.raises(kt5241.InstrumentClosedError) as refused:
            handle.set_voltage(3.0)
        assert "failed opening" in refused.value.text
        successor.set_voltage(1.0)
    assert handle.closed
    handle.close()
    assert float(link.state()["volt"]) == 0.0
