"""A real Tango database of the tests' own: MariaDB (the machine's one
server, started when it is not running, which only root may do), a MariaDB
database made for this run from the tango-db package's schema, and a
DataBaseds on a free loopback port serving it.

Other programs' tests share the MariaDB server, not the database: each run
makes `kt5241_tango_<pid>` and drops it at the end, so that what one run
registers, and the address every DataBaseds records for sys/database/2,
never meets another's.

As root the mysql client and DataBaseds reach MariaDB through its socket;
as another user both need MYSQL_USER and MYSQL_PASSWORD of an account that
may create databases, or the tests are skipped.
"""

from __future__ import annotations

import contextlib
import os
import pathlib
import re
import socket
import subprocess
import tempfile
from typing import Iterator, List

import pytest
import tango

from tango_servers import Process, environment_with, wait_until

MARIADB_SOCKET = "/run/mysqld/mysqld.sock"
MARIADB_SCRIPT = "/etc/init.d/mariadb"
DATABASE_SERVER = "/usr/lib/tango/DataBaseds"
SCHEMA = pathlib.Path("/usr/share/tango-db")
# The package's installation script: after the tables and the stored
# procedures, the entries every Tango database starts with.
INITIAL_ENTRIES = pathlib.Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")


def mariadb_answers() -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(MARIADB_SOCKET)
            return True
        except OSError:
            return False


def start_mariadb() -> None:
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


def _mysql(sql: str, database: str = "") -> None:
    command = ["mysql", "--batch"]
    if "MYSQL_USER" in os.environ:
        command += ["-u", os.environ["MYSQL_USER"], f"-p{os.environ.get('MYSQL_PASSWORD', '')}"]
    if database:
        command.append(database)
    done = subprocess.run(command, input=sql, text=True, capture_output=True, timeout=120)
    assert done.returncode == 0, f"mysql failed: {done.stderr}"


def schema_for(name: str) -> str:
    """The tango-db schema, its stored procedures and first entries, for the database `name`."""
    text = (SCHEMA / "create_db_tables.sql").read_text() + "\n" + (SCHEMA / "stored_proc.sql").read_text()
    installation = INITIAL_ENTRIES.read_text()
    text += "\n" + installation[installation.index("CALL init_history_ids"):]
    # The procedures name the database they live in.
    return re.sub(r"\btango\.", f"{name}.", text)


@contextlib.contextmanager
def private_database() -> Iterator[str]:
    name = f"kt5241_tango_{os.getpid()}"
    _mysql(f"DROP DATABASE IF EXISTS {name}; CREATE DATABASE {name};")
    try:
        _mysql(schema_for(name), name)
        yield name
    finally:
        _mysql(f"DROP DATABASE IF EXISTS {name};")


@contextlib.contextmanager
def tango_database() -> Iterator[tango.Database]:
    """A DataBaseds of our own; TANGO_HOST names it while it runs."""
    if not os.path.exists(DATABASE_SERVER):
        pytest.skip(f"{DATABASE_SERVER} is missing (Debian: tango-db)")
    if os.geteuid() != 0 and "MYSQL_USER" not in os.environ:
        pytest.skip("as another user than root the tests need MYSQL_USER and MYSQL_PASSWORD")
    start_mariadb()

    def arguments(port: int) -> List[str]:
        return [DATABASE_SERVER, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"]

    with private_database() as name:
        # The machine's /etc/tangorc names another host.
        server = Process(arguments, environment_with({"MYSQL_DATABASE": name}, drop=["TANGO_HOST"]))
        previous = os.environ.get("TANGO_HOST")
        try:
            with server:
                os.environ["TANGO_HOST"] = f"127.0.0.1:{server.port}"
                yield tango.Database("127.0.0.1", server.port)
        except Exception:
            print(server.describe("DataBaseds"))
            raise
        finally:
            if previous is None:
                os.environ.pop("TANGO_HOST", None)
            else:
                os.environ["TANGO_HOST"] = previous
