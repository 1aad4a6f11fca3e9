"""kt5241-tango as a facility runs it: a real Tango database (MariaDB with a
database of this run's own, a DataBaseds of our own on a free loopback
port), the servers registered in it, started by their instance names and
restarted through their admin devices, their devices reached by name, over
GPIB (the simulated GPIB library) and over the serial line (kt5241-sim on a
pseudo-terminal).

Without a reachable MariaDB (not root and no MYSQL_USER) every test is
skipped.
"""

from __future__ import annotations

import os
import pathlib
import threading
from typing import Callable, Dict, Iterator, List, Mapping, Tuple

import pytest
import tango

from conftest import GPIB_ADDRESSES, Line, environment, gpib_device, sanitizer_options, serial_device
from tango_database import tango_database
from tango_servers import Properties, Server, environment_with, wait_until

LINKS = ["gpib", "serial"]
TIMEOUT_MS = 10000


@pytest.fixture(scope="module")
def database() -> Iterator[tango.Database]:
    with tango_database() as db:
        yield db


class Deployment:
    """Servers registered in the database and started by instance name."""

    def __init__(self, db: tango.Database, com1: str = ""):
        self.db = db
        self.com1 = com1
        self.servers: List[Tuple[str, Server]] = []
        self.registered: List[str] = []

    def register(self, instance: str, devices: Mapping[str, Properties]) -> str:
        server_name = f"kt5241-tango/{instance}"
        for name, properties in devices.items():
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, "Kt5241", server_name
            self.db.add_device(info)
            self.db.put_device_property(name, {k: [_text(v)] for k, v in properties.items()})
        self.registered.append(server_name)
        return server_name

    def start(self, instance: str) -> Server:
        extra = {"TANGO_HOST": os.environ["TANGO_HOST"],
                 "KT5241_GPIB_LIBRARY": environment("KT5241_GPIB_LIBRARY"),
                 "KT5241_SIM_GPIB": f"addresses={GPIB_ADDRESSES}",
                 "LSAN_OPTIONS": sanitizer_options()}
        if self.com1:
            extra["KT5241_COM1"] = self.com1
        server = Server(environment("KT5241_TANGO_SERVER"), instance, environment_with(extra),
                        arguments=os.environ.get("KT5241_TEST_SERVER_OPTIONS", "-v2").split())
        self.servers.append((instance, server))
        return server.start()

    def stop(self) -> List[str]:
        failures = []
        for _, server in self.servers:
            status = server.stop()
            if status not in (0, None):
                failures.append(server.describe(f"kt5241-tango ended with {status}"))
        for server_name in self.registered:
            self.db.delete_server(server_name)
        return failures


def _text(value: object) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


@pytest.fixture
def deploy(database: tango.Database, tmp_path: pathlib.Path) -> Iterator[Callable[..., Deployment]]:
    deployments: List[Deployment] = []

    def make(com1: str = "") -> Deployment:
        deployments.append(Deployment(database, com1))
        return deployments[-1]

    yield make
    failures = [failure for deployment in deployments for failure in deployment.stop()]
    assert not failures, "\n".join(failures)


@pytest.fixture
def line() -> Iterator[Line]:
    simulator = Line(environment("KT5241_SIM_PROGRAM"), ["--instrument", "1,2", "--instrument", "3,4"])
    yield simulator
    simulator.stop()


def unique(stem: str) -> str:
    unique.count = getattr(unique, "count", 0) + 1
    return f"{stem}{os.getpid()}x{unique.count}"


def device_for(link: str, **extra: object) -> Dict[str, object]:
    return gpib_device(5, **extra) if link == "gpib" else serial_device(1, 2, **extra)


@pytest.fixture(params=LINKS)
def running(request, deploy, line) -> Tuple[Deployment, Server, str]:
    """One server with one device on the link of the parameter."""
    deployment = deploy(line.path if request.param == "serial" else "")
    instance, name = unique("t"), f"test/kt5241-{request.param}/{os.getpid()}"
    deployment.register(instance, {name: device_for(request.param)})
    return deployment, deployment.start(instance), name


def proxy(server: Server, name: str) -> tango.DeviceProxy:
    source = server.device(name, TIMEOUT_MS)
    return source


def admin_of(instance_server: Server, name: str) -> tango.DeviceProxy:
    admin = tango.DeviceProxy(tango.DeviceProxy(name).adm_name())
    admin.set_timeout_millis(TIMEOUT_MS)
    return admin


def test_a_registered_server_starts_by_name_and_its_device_is_reached_by_name(database, running) -> None:
    deployment, server, name = running
    source = proxy(server, name)
    assert source.state() == tango.DevState.ON
    assert database.get_device_info(name).exported
    assert source.description() == "a kt5241 programmable DC voltage and current source"

    # Polling as the class declares it, without any configuration.
    assert source.get_attribute_poll_period("Voltage") == 3000
    assert source.get_command_poll_period("State") == 1000
    source.Voltage = 1.5
    assert source.Voltage == 1.5


def test_properties_come_from_the_database_at_init(deploy, database) -> None:
    deployment = deploy()
    instance, name = unique("p"), f"test/kt5241-props/{os.getpid()}"
    deployment.register(instance, {name: gpib_device(5)})
    source = proxy(deployment.start(instance), name)
    assert "GPIB address 5" in source.status()
    database.put_device_property(name, {"GpibAddress": ["7"]})
    source.Init()
    assert source.state() == tango.DevState.ON
    assert "GPIB address 7" in source.status()


def test_restart_server_and_admin_init_leave_a_working_device(running) -> None:
    deployment, server, name = running
    source = proxy(server, name)
    admin = admin_of(server, name)
    for step in range(4):
        source.Voltage = 1.0 + step
        # A LastError that only the old device has: the new one starts empty.
        with pytest.raises(tango.DevFailed):
            source.Send("SOUR:BOGUS 1")
        if step < 2:
            admin.RestartServer()  # returns at once; the server restarts in a thread of its own
        else:
            admin.Init()
        assert wait_until(lambda: _made_anew(source), 30), server.describe(f"no new device after step {step}")
        assert server.running(), server.describe(f"the server ended at step {step}")
        # The instrument kept its setting, and the new device shows it.
        voltage = source.read_attribute("Voltage")
        assert (voltage.value, voltage.w_value) == (1.0 + step, 1.0 + step)


def _made_anew(source: tango.DeviceProxy) -> bool:
    try:
        return source.LastError == "" and source.state() == tango.DevState.ON
    except tango.DevFailed:
        return False


def _answers_on(source: tango.DeviceProxy) -> bool:
    try:
        return source.state() == tango.DevState.ON
    except tango.DevFailed:
        return False


def test_write_values_are_the_instruments_settings_after_a_start(deploy, line) -> None:
    # The instrument has settings before the server starts.
    for message in ["SOUR:VOLT:RANG 10", "SOUR:CURR:PROT1 0.025", "SOUR:VOLT 2.5", "SOUR:CURR:RANG 0.01",
                    "SOUR:VOLT:PROT1 12"]:
        line.control(f"exec 1,2 {message}")
    deployment = deploy(line.path)
    instance, name = unique("w"), f"test/kt5241-w/{os.getpid()}"
    deployment.register(instance, {name: serial_device(1, 2)})
    server = deployment.start(instance)
    source = proxy(server, name)
    expected = {"Voltage": 2.5, "VoltageRange": 4, "CurrentLimit": 0.025, "VoltageSense": 0, "CurrentRange": 2,
                "VoltageLimit": 12.0, "Current": 0.0}

    def write_values() -> Dict[str, float]:
        return {a.name: a.w_value for a in source.read_attributes(list(expected))}

    assert write_values() == pytest.approx(expected)
    # A device made anew (Starter's DevRestart) shows them too.
    line.control("exec 1,2 SOUR:VOLT 3.5")
    with pytest.raises(tango.DevFailed):
        source.Send("SOUR:BOGUS 1")
    admin_of(server, name).DevRestart(name)
    assert wait_until(lambda: _made_anew(source), 30)
    assert write_values() == pytest.approx(dict(expected, Voltage=3.5))


def test_a_write_at_a_limit_succeeds_in_alarm_with_its_write_value(running) -> None:
    _, server, name = running
    source = proxy(server, name)
    source.CurrentLimit = 0.001
    source.Voltage = 5.0  # 5 mA into the simulator's 1 kOhm load
    voltage = source.read_attribute("Voltage")
    assert (voltage.value, voltage.w_value) == (5.0, 5.0)
    assert source.state() == tango.DevState.ALARM
    assert "limit reached on current" in source.status()


def test_reset_clears_a_fault_and_leaves_the_output_as_it_was(deploy, line) -> None:
    deployment = deploy(line.path)
    instance, name = unique("r"), f"test/kt5241-r/{os.getpid()}"
    deployment.register(instance, {name: serial_device(1, 2, ResetOnInit=True)})
    source = proxy(deployment.start(instance), name)
    source.Voltage = 4.0
    source.stop_poll_command("State")  # the fault stays until Reset
    line.control("fault silent always")
    with pytest.raises(tango.DevFailed):
        source.Current
    assert source.state() == tango.DevState.FAULT
    line.control("clear-faults")
    source.Reset()
    assert source.state() == tango.DevState.ON
    assert line.state(1, 2)["volt"] == "+4.000000E+00"
    assert source.Voltage == 4.0
    source.ResetInstrument()
    assert line.state(1, 2)["volt"] == "+0.000000E+00"
    assert source.read_attribute("Voltage").w_value == 0.0


def test_the_device_recovers_by_itself_when_the_simulator_comes_back(deploy, tmp_path: pathlib.Path) -> None:
    # COM1 is a link to the simulator's pseudo-terminal, so that a new
    # simulator can take the old one's place.
    program = environment("KT5241_SIM_PROGRAM")
    com1 = tmp_path / "com1"
    simulator = Line(program, ["--instrument", "1,2"])
    com1.symlink_to(simulator.path)
    deployment = deploy(str(com1))
    instance, name = unique("c"), f"test/kt5241-c/{os.getpid()}"
    deployment.register(instance, {name: serial_device(1, 2)})
    server = deployment.start(instance)
    source = proxy(server, name)
    source.Voltage = 1.5
    try:
        simulator.stop()
        assert wait_until(lambda: source.state() == tango.DevState.FAULT, 15)
        status = source.status()
        assert "the next try is at" in status and "or run Init" in status, status
        simulator = Line(program, ["--instrument", "1,2"])
        simulator.control("exec 1,2 SOUR:VOLT 2.25")  # the instrument powered again, set anew
        com1.unlink()
        com1.symlink_to(simulator.path)
        assert wait_until(lambda: source.state() == tango.DevState.ON, 30), source.status()
        assert source.read_attribute("Voltage").w_value == 2.25
    finally:
        simulator.stop()
    # One line when the fault began, one for the first failed try, one for
    # the recovery: not one a try.
    tries = [line_ for line_ in server.output if "cannot be opened" in line_]
    assert len(tries) <= 2, server.describe("the tries flood the log")


def test_a_subscriber_sees_a_write_without_waiting_for_the_poll(running) -> None:
    _, server, name = running
    source = proxy(server, name)
    # Without polling a change event can only come from the write itself.
    source.stop_poll_attribute("Voltage")
    changes: List[float] = []
    archived: List[float] = []
    arrived = threading.Event()

    def on_change(event: tango.EventData) -> None:
        if not event.err and event.attr_value.value is not None:
            changes.append(event.attr_value.value)
            if event.attr_value.value == 2.5:
                arrived.set()

    def on_archive(event: tango.EventData) -> None:
        if not event.err and event.attr_value.value is not None:
            archived.append(event.attr_value.value)

    subscriptions = [source.subscribe_event("Voltage", tango.EventType.CHANGE_EVENT, on_change),
                     source.subscribe_event("Voltage", tango.EventType.ARCHIVE_EVENT, on_archive)]
    try:
        source.Voltage = 2.5
        assert arrived.wait(10), changes
        assert wait_until(lambda: 2.5 in archived), archived
        # A configuration attribute, never polled, pushes its events too.
        ranges: List[int] = []
        subscriptions.append(source.subscribe_event(
            "VoltageRange", tango.EventType.CHANGE_EVENT,
            lambda event: None if event.err else ranges.append(event.attr_value.value)))
        source.VoltageRange = 4
        assert wait_until(lambda: 4 in ranges), ranges
    finally:
        for subscription in subscriptions:
            source.unsubscribe_event(subscription)


def test_the_class_declares_its_properties_and_its_description(deploy, database) -> None:
    deployment = deploy()
    instance, name = unique("d"), f"test/kt5241-d/{os.getpid()}"
    deployment.register(instance, {name: gpib_device(5)})
    server = deployment.start(instance)
    assert set(database.get_class_property_list("Kt5241")) >= {"Description", "ProjectTitle", "InheritedFrom",
                                                                 "doc_url"}
    # The wizard of Jive and Astor: name, description, default, for each.
    wizard = list(admin_of(server, name).QueryWizardDevProperty("Kt5241"))
    declared = {wizard[i]: (wizard[i + 1], wizard[i + 2]) for i in range(0, len(wizard), 3)}
    assert list(declared) == ["Interface", "GpibAddress", "ComPort", "GroupAddress", "UserAddress", "BaudRate",
                              "PortTimeout", "BlockCheck", "ResetOnInit"]
    assert {k: v[1] for k, v in declared.items() if k in ("BaudRate", "PortTimeout", "BlockCheck",
                                                          "ResetOnInit")} == {
        "BaudRate": "9600", "PortTimeout": "1", "BlockCheck": "true", "ResetOnInit": "false"}
    assert all(description for description, _ in declared.values())


def test_an_unknown_property_is_named_in_the_status_and_the_log(deploy, database) -> None:
    deployment = deploy()
    instance = unique("u")
    misspelt, extra = f"test/kt5241-u/{os.getpid()}", f"test/kt5241-u/{os.getpid()}b"
    deployment.register(instance, {misspelt: {"Interface": "gpib", "GpibAdress": 5},
                                   extra: gpib_device(5, Colour="blue")})
    server = deployment.start(instance)
    faulty = proxy(server, misspelt)
    assert faulty.state() == tango.DevState.FAULT
    assert "GpibAddress is missing" in faulty.status()
    assert "GpibAdress" in faulty.status()
    working = proxy(server, extra)
    assert working.state() == tango.DevState.ON
    assert "Colour" in working.status()
    assert any("GpibAdress" in line_ for line_ in server.output), server.describe("no word of GpibAdress")


def test_a_line_setting_changed_on_every_device_is_taken_after_init_one_by_one(deploy, database, line) -> None:
    deployment = deploy(line.path)
    instance = unique("l")
    first, second = f"test/kt5241-l/{os.getpid()}a", f"test/kt5241-l/{os.getpid()}b"
    deployment.register(instance, {first: serial_device(1, 2), second: serial_device(3, 4)})
    server = deployment.start(instance)
    one, two = proxy(server, first), proxy(server, second)
    assert one.state() == two.state() == tango.DevState.ON
    for name in (first, second):
        database.put_device_property(name, {"PortTimeout": ["0.3"]})
    one.Init()
    # The other device still holds the old setting.
    assert one.state() == tango.DevState.FAULT
    assert "takes the line by itself" in one.status()
    two.Init()
    assert two.state() == tango.DevState.ON
    assert wait_until(lambda: one.state() == tango.DevState.ON, 10), one.status()
    one.Voltage = 1.25
    assert line.state(1, 2)["volt"] == "+1.250000E+00"
