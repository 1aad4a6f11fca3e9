"""Smoke test against a real Tango database: MariaDB with the database that
the tango-db package created, a DataBaseds of our own on a free loopback
port, the devices registered through the Database API, kt5241-tango started
by its instance name and its device reached by name.

MariaDB is the machine's one server (its socket is fixed); this test starts
it when it is not running, which only root may do (CI runs as root).  As
another user the test needs a running MariaDB and MYSQL_USER and
MYSQL_PASSWORD for DataBaseds, or it is skipped.  What it registers it
deletes again; DataBaseds records its own address in the database's entry
for sys/database/2, as every DataBaseds started does.
"""

from __future__ import annotations

import os
import socket
import subprocess
import tempfile
from typing import Iterator, List

import pytest
import tango

from conftest import GPIB_ADDRESSES, environment, sanitizer_options
from tango_servers import Process, Server, environment_with, wait_until

MARIADB_SOCKET = "/run/mysqld/mysqld.sock"
MARIADB_SCRIPT = "/etc/init.d/mariadb"
DATABASE_SERVER = "/usr/lib/tango/DataBaseds"


def mariadb_answers() -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(MARIADB_SOCKET)
            return True
        except OSError:
            return False


@pytest.fixture(scope="module")
def mariadb() -> None:
    if mariadb_answers():
        return
    if os.geteuid() != 0:
        pytest.skip(f"MariaDB is not running ({MARIADB_SOCKET}) and only root may start it")
    # The server and its log helper outlive the script: they must not hold
    # this test's output open, or CTest waits for them.
    with tempfile.TemporaryFile("w+") as log:
        started = subprocess.run([MARIADB_SCRIPT, "start"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True, timeout=120)
        log.seek(0)
        assert started.returncode == 0 and wait_until(mariadb_answers, 60), "MariaDB did not start:\n" + log.read()


@pytest.fixture(scope="module")
def database(mariadb: None) -> Iterator[tango.Database]:
    if not os.path.exists(DATABASE_SERVER):
        pytest.skip(f"{DATABASE_SERVER} is missing (Debian: tango-db)")
    if os.geteuid() != 0 and "MYSQL_USER" not in os.environ:
        pytest.skip("as another user than root DataBaseds needs MYSQL_USER and MYSQL_PASSWORD")

    def arguments(port: int) -> List[str]:
        return [DATABASE_SERVER, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"]

    # Everything started here finds the database through TANGO_HOST; the
    # machine's /etc/tangorc names another host.
    server = Process(arguments, environment_with({}, drop=["TANGO_HOST"]))
    try:
        with server:
            os.environ["TANGO_HOST"] = f"127.0.0.1:{server.port}"
            server.environment["TANGO_HOST"] = os.environ["TANGO_HOST"]
            yield tango.Database("127.0.0.1", server.port)
    except Exception:
        print(server.describe("DataBaseds"))
        raise


def test_a_registered_server_starts_by_name_and_its_device_is_reached_by_name(database: tango.Database) -> None:
    instance = f"smoke{os.getpid()}"
    server_name = f"kt5241-tango/{instance}"
    device_name = f"test/kt5241-smoke/{os.getpid()}"
    info = tango.DbDevInfo()
    info.name, info._class, info.server = device_name, "Kt5241", server_name
    database.add_device(info)
    try:
        database.put_device_property(device_name, {"Interface": ["gpib"], "GpibAddress": ["5"]})
        environment_ = environment_with({
            "TANGO_HOST": os.environ["TANGO_HOST"],
            "KT5241_GPIB_LIBRARY": environment("KT5241_GPIB_LIBRARY"),
            "KT5241_SIM_GPIB": f"addresses={GPIB_ADDRESSES}",
            "LSAN_OPTIONS": sanitizer_options()})
        server = Server(environment("KT5241_TANGO_SERVER"), instance, environment_).start()
        try:
            source = server.device(device_name)
            assert source.state() == tango.DevState.ON
            assert "GPIB address 5" in source.status()
            assert database.get_device_info(device_name).exported

            # Polling as the class declares it, without any configuration.
            assert source.get_attribute_poll_period("Voltage") == 3000
            assert source.get_command_poll_period("State") == 1000
            source.Voltage = 1.5
            assert source.Voltage == 1.5

            # Properties come from the database: a new address after Init.
            database.put_device_property(device_name, {"GpibAddress": ["7"]})
            source.Init()
            assert source.state() == tango.DevState.ON
            assert "GPIB address 7" in source.status()
        finally:
            status = server.stop()
        assert status == 0, server.describe(f"kt5241-tango ended with {status}")
    finally:
        database.delete_server(server_name)
    assert device_name not in list(database.get_device_name(server_name, "Kt5241"))
