"""kt5241-tango over the serial line, against kt5241-sim on a pseudo-
terminal: the server's own check of every setting, limits made by the
simulated load, faults of the line, and several devices on one line."""

from __future__ import annotations

import pytest
import tango

from conftest import Line, serial_device
from tango_servers import errors_of, stop_polling

DEVICE = "test/kt5241/1"
OTHER = "test/kt5241/2"


@pytest.fixture
def source(start_server, serial_line: Line):
    return start_server({DEVICE: serial_device(1, 2, ResetOnInit=True)}, com1=serial_line.path).device(DEVICE)


def test_settings_reach_the_instrument_and_read_back(source, serial_line: Line) -> None:
    assert source.state() == tango.DevState.ON
    assert "COM1, group 1, user 2" in source.status()
    source.VoltageRange = 4
    source.CurrentLimit = 0.02
    source.Voltage = 1.5
    state = serial_line.state(1, 2)
    assert (state["volt"], state["volt-range"], state["curr-prot1"]) == ("+1.500000E+00", "+1.000000E+01",
                                                                         "+2.000000E-02")
    assert (source.Voltage, source.VoltageRange, source.CurrentLimit) == (1.5, 4, pytest.approx(0.02))
    source.CurrentRange = 3
    source.VoltageLimit = 15.0
    source.Current = 0.004
    assert serial_line.state(1, 2)["mode"] == "current"
    assert source.Current == pytest.approx(0.004)


def test_an_acknowledged_but_refused_value_raises_312_with_the_instruments_text(source, serial_line: Line,
                                                                                status_text) -> None:
    # Over the line the instrument acknowledges every message it receives;
    # only its event status tells that it refused one.
    source.VoltageRange = 4
    source.Voltage = 2.0
    with pytest.raises(tango.DevFailed) as raised:
        source.Voltage = 20.0
    errors = errors_of(raised.value)
    assert (errors[0].reason, errors[0].desc) == ("KT5241_312", status_text[312])
    assert errors[1].desc == '-222,"Data out of range"'
    assert serial_line.state(1, 2)["volt"] == "+2.000000E+00"
    assert "*ESR? then answered 24" in source.LastError
    assert source.state() == tango.DevState.ON

    with pytest.raises(tango.DevFailed) as raised:
        source.Send("SOUR:VOLT:PROT1 190")
    assert [e.desc for e in errors_of(raised.value)][:2] == [status_text[312], '-222,"Data out of range"']


def test_the_simulated_load_makes_the_limit_and_the_alarm_follows_it(source, serial_line: Line) -> None:
    source.CurrentLimit = 0.001
    source.Voltage = 5.0  # 5 mA into 1 kOhm: the setting stands, at the limit
    assert "*ESR? then answered 8: KT5241_311" in source.LastError
    assert source.read_attribute("Voltage").w_value == 5.0
    assert source.state() == tango.DevState.ALARM
    serial_line.control("load 1,2 open")
    assert source.state() == tango.DevState.ON
    serial_line.control("load 1,2 100")  # 50 mA now
    assert source.state() == tango.DevState.ALARM
    assert list(source.QuestionableCondition) == ["limit reached on current"]


def test_a_failed_line_is_a_fault_until_init(source, serial_line: Line) -> None:
    stop_polling(source)
    serial_line.control("fault silent always")
    with pytest.raises(tango.DevFailed) as raised:
        source.Voltage
    assert errors_of(raised.value)[0].reason == "KT5241_231"
    assert source.state() == tango.DevState.FAULT
    assert "kt5241_get_volt_value returned 231" in source.status() and "Init" in source.status()
    with pytest.raises(tango.DevFailed) as raised:
        source.Voltage
    assert errors_of(raised.value)[0].reason == "API_AttrNotAllowed"

    serial_line.control("clear-faults")
    assert source.state() == tango.DevState.FAULT  # it stays until asked
    source.Init()
    assert source.state() == tango.DevState.ON
    assert source.Voltage == 0.0


def test_an_instrument_that_ends_the_exchange_is_a_fault(source, serial_line: Line, status_text) -> None:
    stop_polling(source)
    serial_line.control("fault eot")
    with pytest.raises(tango.DevFailed) as raised:
        source.Send("SOUR:VOLT 1")
    first = errors_of(raised.value)[0]
    assert (first.reason, first.desc) == ("KT5241_301", status_text[301])
    assert source.state() == tango.DevState.FAULT
    source.Reset()
    assert source.state() == tango.DevState.ON


def test_a_message_with_a_byte_of_the_lines_framing_is_refused_unsent(source, serial_line: Line,
                                                                     status_text) -> None:
    # EOT inside the message would start a frame for whatever address
    # follows it; the driver refuses it, and nothing is wrong with the line.
    stop_polling(source)
    serial_line.control("clear-log 1,2")
    with pytest.raises(tango.DevFailed) as raised:
        source.Send("*CLS\x04" "1122sr\x02SOUR:VOLT 5\x03")
    first = errors_of(raised.value)[0]
    assert (first.reason, first.desc) == ("KT5241_240", status_text[240])
    assert not [m for m in serial_line.control("log 1,2").splitlines() if m.startswith("*CLS")]
    assert source.state() == tango.DevState.ON


def test_an_absent_instrument_is_a_fault_until_it_answers(start_server, serial_line: Line) -> None:
    server = start_server({DEVICE: serial_device(7, 7)}, com1=serial_line.path)
    absent = server.device(DEVICE)
    assert absent.state() == tango.DevState.FAULT
    assert "COM1, group 7, user 7" in absent.status() and "231" in absent.status()
    serial_line.control("add 7,7")
    absent.Init()
    assert absent.state() == tango.DevState.ON


def test_two_devices_share_one_line(start_server, serial_line: Line) -> None:
    # The second with the line settings' defaults: 9600 baud, block check on.
    defaults = {k: v for k, v in serial_device(3, 4).items() if k not in ("BaudRate", "BlockCheck")}
    server = start_server({DEVICE: serial_device(1, 2), OTHER: defaults}, com1=serial_line.path)
    first, second = server.device(DEVICE), server.device(OTHER)
    assert first.state() == second.state() == tango.DevState.ON
    first.Voltage = 1.25
    second.Voltage = 2.5
    assert (serial_line.state(1, 2)["volt"], serial_line.state(3, 4)["volt"]) == ("+1.250000E+00",
                                                                                  "+2.500000E+00")
    assert (first.Voltage, second.Voltage) == (1.25, 2.5)
    # A fault of one instrument leaves the other alone.
    serial_line.control("fault silent always at=3,4")
    with pytest.raises(tango.DevFailed):
        second.Voltage
    assert second.state() == tango.DevState.FAULT
    assert first.state() == tango.DevState.ON and first.Voltage == 1.25


@pytest.mark.parametrize("other, why", [
    (serial_device(3, 4, BaudRate=19200), "asks for COM1 at 19200 baud"),
    (serial_device(3, 4, BlockCheck=False), "block check off"),
    (serial_device(3, 4, PortTimeout=1), "port time-out 1 s"),
    (serial_device(3, 4, ComPort=2), "asks for COM2"),
    (serial_device(1, 2), "already is the instrument at COM1, group 1, user 2"),
    ({"Interface": "gpib", "GpibAddress": 5}, "one interface"),
])
def test_a_device_that_asks_for_other_line_settings_is_refused(start_server, serial_line: Line, other,
                                                               why) -> None:
    server = start_server({DEVICE: serial_device(1, 2), OTHER: other}, com1=serial_line.path)
    refused = server.device(OTHER)
    assert refused.state() == tango.DevState.FAULT
    assert why in refused.status()
    # The driver was never asked: the first device's line is as it was.
    assert server.device(DEVICE).state() == tango.DevState.ON
    assert server.device(DEVICE).Voltage == 0.0


def test_a_query_without_answer_fails_but_the_link_stays_up(source) -> None:
    # The instrument acknowledges the query and answers the poll with EOT:
    # it has no answer.
    with pytest.raises(tango.DevFailed) as raised:
        source.Query("SOUR:BOGUS?")
    errors = errors_of(raised.value)
    assert errors[0].reason == "KT5241_301", errors[0].reason
    assert errors[1].desc == '-113,"Undefined header"'
    assert source.state() == tango.DevState.ON


def test_local_is_for_gpib_only(source) -> None:
    with pytest.raises(tango.DevFailed) as raised:
        source.Local()
    assert errors_of(raised.value)[0].reason == "KT5241_NOT_GPIB"
    assert source.state() == tango.DevState.ON


def test_the_error_queue_reads_until_empty(source, serial_line: Line) -> None:
    for _ in range(3):
        serial_line.control("exec 1,2 SOUR:BOGUS")
    assert list(source.ReadErrors()) == ['-113,"Undefined header"'] * 3
    assert list(source.ReadErrors()) == []
