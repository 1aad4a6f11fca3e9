"""kt5241-tango over GPIB, against the simulated GPIB library, as a Tango
client sees it: states, read-backs, refusals, limits, properties, events."""

from __future__ import annotations

from typing import List

import pytest
import tango

from conftest import gpib_device, serial_device
from tango_servers import errors_of, wait_until

DEVICE = "test/kt5241/1"


@pytest.fixture
def source(start_server):
    return start_server({DEVICE: gpib_device(5, ResetOnInit=True)}).device(DEVICE)


def test_an_opened_instrument_is_on_and_reads_back_its_configuration(source) -> None:
    assert source.state() == tango.DevState.ON
    assert "KT,5241 simulator,GPIB05" in source.status() and "GPIB address 5" in source.status()
    assert source.Identification == "KT,5241 simulator,GPIB05,1.0"
    # The instrument's values after *RST.
    assert source.Voltage == 0.0 and source.Current == 0.0
    assert source.VoltageRange == 0 and source.CurrentRange == 0  # AUTO
    assert source.CurrentLimit == pytest.approx(0.1)
    assert source.VoltageSense == 0  # INTERNAL
    assert source.VoltageLimit == pytest.approx(10.0)
    assert source.LastError == ""


@pytest.mark.parametrize("name, unit, fmt, low, high", [
    ("Voltage", "V", "%.6f", "-100", "100"),
    ("Current", "A", "%.9f", "-0.1", "0.1"),
    ("CurrentLimit", "A", "%.7f", "0.0001", "0.2"),
    ("VoltageLimit", "V", "%.4f", "0.1", "180"),
])
def test_values_carry_si_units_formats_and_the_instruments_limits(source, name, unit, fmt, low, high) -> None:
    config = source.get_attribute_config(name)
    assert (config.unit, config.standard_unit, config.display_unit, config.format) == (unit, "1", "1", fmt)
    assert (config.min_value, config.max_value) == (low, high)
    assert config.writable == tango.AttrWriteType.READ_WRITE


@pytest.mark.parametrize("name, lowest", [("CurrentLimit", 0.0001), ("VoltageLimit", 0.1)])
def test_the_lowest_limit_shown_can_be_written(source, name, lowest) -> None:
    # The driver's lowest limit is the single-precision 0.1 (mA, V), a hair
    # above the double a client writes.
    source.write_attribute(name, lowest)
    assert source.read_attribute(name).value == pytest.approx(lowest)
    assert source.state() == tango.DevState.ON


def test_enumerations_name_the_drivers_choices(source) -> None:
    assert list(source.get_attribute_config("VoltageRange").enum_labels) == [
        "AUTO", "10mV", "100mV", "1V", "10V", "100V"]
    assert list(source.get_attribute_config("CurrentRange").enum_labels) == ["AUTO", "1mA", "10mA", "100mA"]
    # No UNKNOWN to write: an instrument naming neither sense reads as INVALID.
    assert list(source.get_attribute_config("VoltageSense").enum_labels) == ["INTERNAL", "EXTERNAL"]


def test_settings_reach_the_instrument(source) -> None:
    source.VoltageRange = 4  # 10V
    source.CurrentLimit = 0.05
    source.VoltageSense = 1  # EXTERNAL
    source.Voltage = 1.5
    # One request reads the voltage configuration once for all three.
    assert [a.value for a in source.read_attributes(["VoltageRange", "CurrentLimit", "VoltageSense"])] == [
        4, pytest.approx(0.05), 1]
    assert source.Voltage == pytest.approx(1.5)
    # Another way in: the instrument's own answers.
    assert source.Query("SOUR:VOLT:ALC:SOUR?") == "EXT"
    assert float(source.Query("SOUR:CURR:PROT1?")) == pytest.approx(0.05)

    source.CurrentRange = 2  # 10mA
    source.VoltageLimit = 12.0
    source.Current = 0.0025
    assert [a.value for a in source.read_attributes(["CurrentRange", "VoltageLimit"])] == [2, pytest.approx(12.0)]
    assert source.Current == pytest.approx(0.0025)
    assert float(source.Query("SOUR:CURR?")) == pytest.approx(0.0025)
    assert source.state() == tango.DevState.ON


def test_a_refused_value_raises_312_with_the_instruments_text_and_changes_nothing(source, status_text) -> None:
    source.VoltageRange = 4  # 10V: 20 V does not fit
    source.Voltage = 2.0
    with pytest.raises(tango.DevFailed) as raised:
        source.Voltage = 20.0
    first, instrument = errors_of(raised.value)[:2]
    assert (first.reason, first.desc) == ("KT5241_312", status_text[312])
    assert "kt5241_set_volt_value" in first.origin
    assert (instrument.reason, instrument.desc) == ("KT5241_INSTRUMENT_ERROR", '-222,"Data out of range"')
    assert source.Voltage == pytest.approx(2.0)
    assert source.state() == tango.DevState.ON
    assert "312" in source.LastError and "Data out of range" in source.LastError
    # Both texts in one request, each its own.
    identification, last_error = source.read_attributes(["Identification", "LastError"])
    assert identification.value.startswith("KT,5241") and "312" in last_error.value


@pytest.mark.parametrize("message, instrument_error", [
    ("SOUR:VOLT 200", '-222,"Data out of range"'),
    ("SOUR:VOLT:ALC:SOUR NOWHERE", '-224,"Illegal parameter value"'),
    ("SOUR:BOGUS 1", '-113,"Undefined header"'),
])
def test_a_refused_message_raises_312_with_the_instruments_text(source, status_text, message,
                                                               instrument_error) -> None:
    with pytest.raises(tango.DevFailed) as raised:
        source.Send(message)
    errors = errors_of(raised.value)
    assert (errors[0].reason, errors[0].desc) == ("KT5241_312", status_text[312])
    assert errors[1].desc == instrument_error
    # The queue was read empty for the text.
    assert list(source.ReadErrors()) == []
    source.Send("SOUR:VOLT 3")
    assert source.Voltage == pytest.approx(3.0)


def test_an_error_left_from_before_is_not_taken_for_a_refusal(source) -> None:
    # A query joined to a refused command: the answer comes, the error stays
    # until the next setting reads the status first and reports it apart.
    assert source.Query("SOUR:VOLT 200;*IDN?").startswith("KT,5241")
    source.Voltage = 1.0
    assert 'not this request\'s: -222,"Data out of range"' in source.LastError
    source.Send("SOUR:VOLT 2")
    assert list(source.ReadErrors()) == []


def test_values_outside_the_attribute_limits_never_reach_the_instrument(source) -> None:
    for name, value in [("Voltage", 150.0), ("Current", 0.5), ("CurrentLimit", 0.00009), ("CurrentLimit", 0.21),
                        ("VoltageLimit", 0.09), ("VoltageLimit", 181.0), ("VoltageRange", 6), ("VoltageSense", 2)]:
        with pytest.raises(tango.DevFailed) as raised:
            source.write_attribute(name, value)
        assert errors_of(raised.value)[0].reason == "API_WAttrOutsideLimit", name
    assert source.EventStatus is None  # no message reached the instrument


def test_a_message_the_driver_refuses_raises_its_code_and_leaves_the_device_on(source, status_text) -> None:
    with pytest.raises(tango.DevFailed) as raised:
        source.Send("SOUR:VOLT 1" + " " * 100)
    first = errors_of(raised.value)[0]
    assert (first.reason, first.desc) == ("KT5241_235", status_text[235])
    assert source.state() == tango.DevState.ON


def test_a_driver_range_test_raises_its_argument(source) -> None:
    # 20 mA at most on the 100 V range: the driver refuses it before sending.
    source.CurrentLimit = 0.01
    source.VoltageRange = 5
    with pytest.raises(tango.DevFailed) as raised:
        source.CurrentLimit = 0.05
    first = errors_of(raised.value)[0]
    assert first.reason == "KT5241_-4"
    assert "currentLimitmA" in first.desc
    assert source.CurrentLimit == pytest.approx(0.01)
    # The write value is the instrument's setting again.
    assert source.read_attribute("CurrentLimit").w_value == pytest.approx(0.01)


def test_a_write_that_reaches_a_limit_succeeds_in_alarm_with_the_new_write_value(source) -> None:
    source.CurrentLimit = 0.001  # 5 V into the simulator's 1 kOhm load needs 5 mA
    source.Voltage = 5.0  # the setting stands, so the write succeeds
    voltage = source.read_attribute("Voltage")
    assert (voltage.value, voltage.w_value) == (pytest.approx(5.0), pytest.approx(5.0))
    assert source.state() == tango.DevState.ALARM
    assert "limit reached on current" in source.status()
    assert list(source.QuestionableCondition) == ["limit reached on current"]
    assert "311" in source.LastError and "current limit reached" in source.LastError

    source.Voltage = 0.5
    assert source.state() == tango.DevState.ON
    assert source.QuestionableCondition is None


def test_the_voltage_limit_of_the_current_output(source) -> None:
    source.VoltageLimit = 1.0  # 5 mA into 1 kOhm needs 5 V
    source.Current = 0.005
    assert source.read_attribute("Current").w_value == pytest.approx(0.005)
    assert "310" in source.LastError
    assert source.state() == tango.DevState.ALARM
    assert list(source.QuestionableCondition) == ["limit reached on voltage"]


def test_the_event_status_is_decoded_and_cleared_by_reading(source) -> None:
    source.Query("SOUR:VOLT 200;*IDN?")
    assert list(source.EventStatus) == ["device-dependent error", "execution error"]
    assert source.EventStatus is None


def test_commands(source) -> None:
    source.LockKeys(True)
    assert source.Query("SYST:KLOC?") == "1"
    source.LockKeys(False)
    assert source.Query("SYST:KLOC?") == "0"
    source.Local()
    assert source.Query("*IDN?") == "KT,5241 simulator,GPIB05,1.0"


def test_a_query_without_answer_fails_but_the_link_stays_up(source) -> None:
    with pytest.raises(tango.DevFailed) as raised:
        source.Query("SOUR:BOGUS?")
    errors = errors_of(raised.value)
    assert errors[0].reason == "KT5241_231"
    assert errors[1].desc == '-113,"Undefined header"'
    with pytest.raises(tango.DevFailed) as raised:
        source.Query("*RST")  # a command: no answer, and no error
    assert [e.reason for e in errors_of(raised.value)][:1] == ["KT5241_231"]
    assert source.state() == tango.DevState.ON


def test_reset_opens_the_instrument_again_and_leaves_its_settings(source) -> None:
    source.Voltage = 4.0
    source.CurrentLimit = 0.02
    source.Reset()  # even with ResetOnInit
    assert source.state() == tango.DevState.ON
    assert (source.Voltage, source.CurrentLimit) == (4.0, pytest.approx(0.02))


def test_reset_instrument_resets_it_and_the_write_values_follow(source) -> None:
    source.VoltageRange = 4
    source.Voltage = 4.0
    source.ResetInstrument()
    assert source.Voltage == 0.0 and source.VoltageRange == 0
    assert source.read_attribute("Voltage").w_value == 0.0
    assert source.read_attribute("VoltageRange").w_value == 0
    assert source.state() == tango.DevState.ON


def test_a_client_can_set_alarm_levels_that_the_state_keeps(source) -> None:
    config = source.get_attribute_config("CurrentLimit")
    config.alarms.max_alarm = "0.05"
    source.set_attribute_config(config)  # stored in the file database
    source.CurrentLimit = 0.06
    assert source.state() == tango.DevState.ALARM
    assert "Value too high for Current limit" in source.status()  # its label
    source.CurrentLimit = 0.04
    assert source.state() == tango.DevState.ON


def test_an_absent_instrument_is_a_fault(start_server) -> None:
    server = start_server({DEVICE: gpib_device(9)})
    absent = server.device(DEVICE)
    assert absent.state() == tango.DevState.FAULT
    status = absent.status()
    # No instrument listens at the address: the first write fails.
    assert "GPIB address 9" in status and "kt5241_init_gpib returned 230" in status
    with pytest.raises(tango.DevFailed) as raised:
        absent.Voltage
    assert errors_of(raised.value)[0].reason == "API_AttrNotAllowed"
    with pytest.raises(tango.DevFailed) as raised:
        absent.Reset()
    assert errors_of(raised.value)[0].reason == "KT5241_230"
    absent.Init()
    assert absent.state() == tango.DevState.FAULT
    assert "230" in absent.LastError


BAD_PROPERTIES = [
    ("Interface", {}),
    ("Interface", {"Interface": "usb"}),
    ("GpibAddress", {"Interface": "gpib"}),
    ("GpibAddress", {"Interface": "gpib", "GpibAddress": 31}),
    ("GpibAddress", {"Interface": "gpib", "GpibAddress": "five"}),
    ("ResetOnInit", {"Interface": "gpib", "GpibAddress": 5, "ResetOnInit": "maybe"}),
    ("ComPort", serial_device(1, 2, ComPort=5)),
    ("GroupAddress", {k: v for k, v in serial_device(1, 2).items() if k != "GroupAddress"}),
    ("UserAddress", serial_device(1, 16)),
    ("BaudRate", serial_device(1, 2, BaudRate=1234)),
    ("PortTimeout", serial_device(1, 2, PortTimeout=0)),
    ("PortTimeout", serial_device(1, 2, PortTimeout=72001)),
    ("BlockCheck", serial_device(1, 2, BlockCheck="sometimes")),
    ("GpibAddress", {"Interface": "gpib", "GpibAddress": ["5", "7"]}),
]


def test_missing_or_out_of_range_properties_are_a_fault_naming_the_property(start_server) -> None:
    devices = {f"test/bad/{i}": properties for i, (_, properties) in enumerate(BAD_PROPERTIES)}
    server = start_server(devices)
    for (name, _), device in zip(BAD_PROPERTIES, devices):
        proxy = server.device(device)
        assert proxy.state() == tango.DevState.FAULT, device
        assert f"the property {name} " in proxy.status(), (device, proxy.status())
    with pytest.raises(tango.DevFailed) as raised:
        server.device(next(iter(devices))).Reset()  # it reads them again
    assert errors_of(raised.value)[0].reason == "KT5241_PROPERTY"


def test_one_server_drives_one_gpib_instrument_and_one_interface(start_server) -> None:
    server = start_server({DEVICE: gpib_device(5), "test/kt5241/2": gpib_device(7),
                           "test/kt5241/3": serial_device(1, 2)})
    assert server.device(DEVICE).state() == tango.DevState.ON
    second = server.device("test/kt5241/2")
    assert second.state() == tango.DevState.FAULT
    assert "one server per GPIB instrument" in second.status()
    serial = server.device("test/kt5241/3")
    assert serial.state() == tango.DevState.FAULT
    assert "one interface" in serial.status()
    with pytest.raises(tango.DevFailed) as raised:
        second.Reset()
    assert errors_of(raised.value)[0].reason == "KT5241_LINE_IN_USE"


def test_clients_subscribe_to_change_events_without_configuring_anything(source) -> None:
    voltages: List[float] = []
    states: List[tango.DevState] = []

    def on_voltage(event: tango.EventData) -> None:
        if not event.err:
            voltages.append(event.attr_value.value)

    def on_state(event: tango.EventData) -> None:
        if not event.err:
            states.append(event.attr_value.value)

    subscriptions = [source.subscribe_event("Voltage", tango.EventType.CHANGE_EVENT, on_voltage),
                     source.subscribe_event("State", tango.EventType.CHANGE_EVENT, on_state)]
    try:
        assert wait_until(lambda: voltages and states)
        assert voltages[0] == 0.0 and states[0] == tango.DevState.ON
        source.Voltage = 2.5
        assert wait_until(lambda: 2.5 in voltages)
        source.CurrentLimit = 0.001  # 2.5 mA into the load
        assert wait_until(lambda: tango.DevState.ALARM in states)
    finally:
        for subscription in subscriptions:
            source.unsubscribe_event(subscription)
