"""The panel's HTTP API against the simulator, over GPIB and over the serial
line: settings and their read-back, refusals in the instrument's words,
limits, the error queue, the key lock, local, the console, and several
clients at once."""

from __future__ import annotations

import threading
import time

import pytest

from panel_process import LINKS, Panel

# The instrument in the simulator's control requests.
TARGET = {"gpib": "5", "serial": "1,2"}


def configure_10V(panel: Panel, limit: str = "50mA") -> dict:
    status, outcome = panel.post("/api/voltage-config", {"range": "10V", "current_limit": limit, "sense": "int"})
    assert status == 200 and outcome["ok"], outcome
    return outcome


def set_voltage(panel: Panel, value: str) -> dict:
    status, outcome = panel.post("/api/voltage", {"value": value})
    assert status == 200, outcome
    return outcome


def instrument_volts(panel: Panel) -> float:
    """The level as the instrument answers it, past the panel's own reading."""
    outcome = panel.scpi("SOUR:VOLT?")
    assert outcome["ok"], outcome
    return float(outcome["read_back"]["answer"])


@pytest.fixture(params=LINKS)
def panel(request):
    with Panel(request.param) as running:
        yield running


def test_settings_are_read_back_and_every_client_sees_them(panel):
    outcome = configure_10V(panel)
    assert outcome["read_back"]["range"] == "10V"
    assert outcome["read_back"]["current_limit_mA"] == 50
    assert outcome["verification"]["executed"] is True

    outcome = set_voltage(panel, "1.5V")
    assert outcome["ok"] and outcome["message"] == ""
    assert outcome["read_back"] == {"voltage_V": 1.5}
    state = panel.state()
    assert state["voltage_V"] == 1.5 and state["voltage_text"] == "1.5 V"
    assert state["mode"] == "voltage"
    assert state["voltage_config"]["current_limit_text"] == "50 mA"
    assert instrument_volts(panel) == 1.5

    # 250 mV travels in millivolts, exactly.
    assert set_voltage(panel, "250 mV")["read_back"] == {"voltage_V": 0.25}

    status, outcome = panel.post("/api/current-config", {"range": "10mA", "voltage_limit": "12V"})
    assert status == 200 and outcome["ok"], outcome
    assert outcome["read_back"]["range"] == "10mA" and outcome["read_back"]["voltage_limit_V"] == 12
    status, outcome = panel.post("/api/current", {"value": "2.5mA"})
    assert status == 200 and outcome["ok"], outcome
    assert outcome["read_back"] == {"current_mA": 2.5}
    assert panel.state()["mode"] == "current"


def test_a_refused_value_shows_the_instruments_error_and_the_level_it_kept(panel):
    configure_10V(panel)
    set_voltage(panel, "1.5V")
    revision = panel.state()["revision"]

    outcome = set_voltage(panel, "15V")
    assert outcome["ok"] is False and outcome["refused"] is True
    assert outcome["message"] == '-222,"Data out of range"'
    assert outcome["requested"] == "15 V"
    assert outcome["read_back"] == {"voltage_V": 1.5}  # what the instrument holds, not what was asked
    assert [e["code"] for e in outcome["verification"]["errors"]] == [-222]
    if panel.link == "gpib":
        assert outcome["error"]["status"] == 312  # the driver's own check
    else:
        assert "error" not in outcome  # the line delivered it; the instrument said no

    state = panel.state()
    assert state["revision"] > revision
    assert state["voltage_V"] == 1.5
    assert state["outcomes"]["voltage"]["message"] == '-222,"Data out of range"'
    assert [e["entry"] for e in state["errors"]] == ['-222,"Data out of range"']
    assert state["lamps"]["execution_error"] is True
    assert state["mode"] == "voltage"
    assert instrument_volts(panel) == 1.5


@pytest.mark.parametrize("link", LINKS)
def test_a_configuration_the_instrument_objects_to_is_reported(link):
    """The driver does not check configuration commands on either link: the
    panel asks the instrument."""
    with Panel(link, ["--sim-control", f"load {TARGET[link]} 10"]) as panel:
        configure_10V(panel)
        assert set_voltage(panel, "0.2V")["ok"]  # 20 mA
        status, outcome = panel.post("/api/voltage-config", {"range": "10V", "current_limit": "10mA", "sense": "int"})
        assert status == 200
        # The configuration stands, and the current limit holds the output.
        assert outcome["ok"] is False and outcome["refused"] is False
        assert outcome["verdict"] == "applied_at_limit"
        assert outcome["verification"]["executed"] is True and outcome["verification"]["level_stands"] is True
        assert outcome["verification"]["limit"] == "current"
        # Each of its commands that leaves the output at the limit says so.
        entries = {e["entry"] for e in outcome["verification"]["errors"]}
        assert entries == {'-300,"Device-specific error;current limit reached"'}
        assert outcome["message"].startswith("the setting stands, and the current limit holds the output: "
                                             '-300,"Device-specific error;current limit reached"')
        assert outcome["message"].endswith("(limit reached on current)")
        assert outcome["verification"]["by"] == "panel"
        assert outcome["read_back"]["current_limit_mA"] == 10  # the instrument took it, and is at its limit
        assert panel.state()["outcomes"]["voltage_config"]["message"] == outcome["message"]


@pytest.mark.parametrize("link", LINKS)
def test_a_level_at_its_limit_lights_the_lamp_and_marks_the_chart(link):
    with Panel(link, ["--sim-control", f"load {TARGET[link]} 10"]) as panel:
        configure_10V(panel)
        outcome = set_voltage(panel, "1.5V")  # 150 mA into 10 ohm, above 50 mA
        assert outcome["ok"] is False and outcome["refused"] is False
        assert outcome["verdict"] == "applied_at_limit"
        assert outcome["message"].startswith("the level stands, and the current limit holds the output")
        assert "current limit reached" in outcome["message"]
        assert outcome["read_back"] == {"voltage_V": 1.5}  # the level is kept
        state = panel.wait_for(lambda s: s["lamps"]["current_limit"] is True)
        assert state["lamps"]["voltage_limit"] is False
        assert state["questionable_words"] == ["limit reached on current"]
        assert state["mode"] == "voltage"
        assert any(sample[4] == 2 and sample[2] == 1.5 for sample in state["history"]["samples"])

        set_voltage(panel, "0.2V")  # 20 mA: within the limit again
        state = panel.wait_for(lambda s: s["lamps"]["current_limit"] is False)
        assert state["history"]["samples"][-1][4] == 0


@pytest.mark.parametrize("link", LINKS)
def test_an_error_left_before_a_setting_is_not_the_settings(link):
    """Another program left an error in the instrument; the setting that
    follows is applied, and the error is shown as an earlier one."""
    with Panel(link, ["--sim-control", f"exec {TARGET[link]} NOT:A:COMMAND"]) as panel:
        status, outcome = panel.post("/api/voltage-config", {"range": "10V", "current_limit": "50mA", "sense": "int"})
        assert status == 200
        assert outcome["ok"] is True and outcome["verdict"] == "applied", outcome
        assert outcome["message"] == ""
        verification = outcome["verification"]
        assert verification["errors"] == []
        assert [e["code"] for e in verification["earlier_errors"]["errors"]] == [-113]
        state = panel.state()
        assert [(e["code"], e.get("earlier")) for e in state["errors"]] == [(-113, True)]
        # A console message sent before a setting is no setting's either.
        assert panel.scpi("FOO")["ok"] is False
        outcome = set_voltage(panel, "1V")
        assert outcome["ok"] is True and outcome["verification"].get("earlier_errors") is None, outcome


@pytest.mark.parametrize("link", LINKS)
def test_errors_waiting_in_the_queue_light_the_lamps_until_drained(link):
    with Panel(link, ["--sim-control", f"exec {TARGET[link]} NOT:A:COMMAND"]) as panel:
        state = panel.wait_for(lambda s: s["lamps"]["command_error"] is True)
        assert state["errors"] == []  # not read yet: the queue is the user's to drain

        status, outcome = panel.post("/api/errors/drain", {})
        assert status == 200 and outcome["ok"] and outcome["complete"], outcome
        assert [e["entry"] for e in outcome["errors"]] == ['-113,"Undefined header"']
        state = panel.state()
        assert [e["code"] for e in state["errors"]] == [-113]
        assert state["lamps"]["command_error"] is False

        status, outcome = panel.post("/api/errors/drain", {})
        assert status == 200 and outcome["ok"] and outcome["errors"] == []


def test_key_lock(panel):
    assert panel.state()["keys_locked"] is None  # the driver cannot read it
    for locked, answer in ((True, "1"), (False, "0")):
        status, outcome = panel.post("/api/lock", {"locked": locked})
        assert status == 200 and outcome["ok"], outcome
        assert panel.state()["keys_locked"] is locked
        assert panel.scpi("SYST:KLOC?")["read_back"]["answer"] == answer


def test_go_to_local_is_gpib_only_and_rests_the_reading(panel):
    status, outcome = panel.post("/api/local", {})
    if panel.link == "serial":
        assert status == 409, outcome
        assert "GPIB" in outcome["error"]
        return
    assert status == 200 and outcome["ok"], outcome
    assert panel.state()["reading"]["state"] == "paused"
    status, outcome = panel.post("/api/refresh", {})
    assert status == 200 and outcome["ok"]
    panel.wait_for(lambda s: s["reading"]["state"] == "running")


def test_console_queries_commands_and_errors(panel):
    outcome = panel.scpi("*IDN?")
    assert outcome["ok"] and outcome["read_back"]["answer"] == panel.state()["instrument"]["identification"]

    configure_10V(panel)
    outcome = panel.scpi("SOUR:VOLT 2.5")
    assert outcome["ok"], outcome
    panel.wait_for(lambda s: s["voltage_V"] == 2.5 and s["mode"] == "voltage")

    outcome = panel.scpi("NOT:A:COMMAND")
    assert outcome["ok"] is False and outcome["message"] == '-113,"Undefined header"'
    outcome = panel.scpi("NOT:A:QUERY?")  # no answer comes
    assert outcome["ok"] is False and outcome["error"]["function"] == "kt5241_receive_scpi"
    assert outcome["message"].endswith('the instrument says: -113,"Undefined header"'), outcome["message"]

    console = panel.state()["console"]
    assert [e["message"] for e in console] == ["*IDN?", "SOUR:VOLT 2.5", "NOT:A:COMMAND", "NOT:A:QUERY?"]
    assert console[0]["answer"] == console[0]["answer"].strip() and console[0]["ok"] is True
    assert console[2]["ok"] is False and console[2]["text"] == '-113,"Undefined header"'


def test_console_refuses_a_message_with_a_byte_of_the_serial_lines_framing():
    """EOT in a console message would start a frame of its own on the line:
    the driver refuses it before anything is sent, and the console says so,
    not "executed"."""
    with Panel("serial") as panel:
        configure_10V(panel)
        before = instrument_volts(panel)
        outcome = panel.scpi("*CLS\x04" "1122sr\x02SOUR:VOLT 5\x03")
        assert outcome["ok"] is False, outcome
        assert outcome["error"]["status"] == 240, outcome
        assert instrument_volts(panel) == before != 5.0


def test_concurrent_clients_get_their_own_outcomes(panel):
    """Requests from several clients at once: each answer belongs to its own
    request (no request reads another's errors), and all clients end up
    seeing one state."""
    configure_10V(panel)
    values = ["1V", "15V", "2V", "16V", "3V", "17V", "4V", "18V"]
    outcomes = {}
    problems = []

    def client(value: str) -> None:
        try:
            for _ in range(600):  # a busy panel answers 503: try again a little later
                status, outcome = panel.post("/api/voltage", {"value": value})
                if status != 503:
                    outcomes[value] = (status, outcome)
                    return
                assert "nothing was sent" in outcome["error"]
                time.sleep(0.05)
            problems.append(f"{value}: busy every time")
        except Exception as error:  # noqa: BLE001 - reported below
            problems.append(f"{value}: {error!r}")

    threads = [threading.Thread(target=client, args=(value,)) for value in values]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not problems, problems
    for value, (status, outcome) in outcomes.items():
        assert status == 200, (value, outcome)
        if value in ("15V", "16V", "17V", "18V"):
            assert outcome["ok"] is False and outcome["message"] == '-222,"Data out of range"', (value, outcome)
        else:
            assert outcome["ok"] is True and outcome["verification"]["errors"] == [], (value, outcome)
            assert outcome["read_back"]["voltage_V"] == float(value[:-1]), (value, outcome)

    final = instrument_volts(panel)
    assert final in (1.0, 2.0, 3.0, 4.0)
    first, second = panel.state(), panel.state()
    assert first["voltage_V"] == second["voltage_V"] == final
    assert len(first["errors"]) == 4


def test_over_slow_gpib_a_busy_panel_turns_requests_away_unsent(tmp_path):
    """Answers that take 100 ms each: of many requests at once a few wait
    their turn, the others are answered 503 at once and nothing of theirs
    reaches the instrument."""
    log = tmp_path / "messages.log"
    slow = ["--sim-control", "read-timeout wait", "--sim-control", "late 5 100 always", "--sim-log", str(log)]
    with Panel("gpib", slow) as panel:
        configure_10V(panel)
        statuses = {}

        def client(millivolts: int) -> None:
            status, outcome = panel.post("/api/voltage", {"value": f"{millivolts}mV"})
            statuses[millivolts] = (status, outcome)

        threads = [threading.Thread(target=client, args=(100 + n,)) for n in range(10)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    busy = [mv for mv, (status, _) in statuses.items() if status == 503]
    served = [mv for mv, (status, outcome) in statuses.items() if status == 200 and outcome["ok"]]
    assert busy and served and len(busy) + len(served) == 10, statuses
    sent = [line for line in log.read_text().splitlines() if line.startswith("SOUR:VOLT ")]
    assert sorted(sent) == sorted(f"SOUR:VOLT {mv}.000000MV" for mv in served)
