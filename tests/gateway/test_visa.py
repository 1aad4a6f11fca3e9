"""A real VISA client through the gateway: Debian's PyVISA with its pure
Python back end (pyvisa-py) opens TCPIP0::127.0.0.1::PORT::SOCKET against
`kt5241 --sim serve`, over GPIB and over the serial line, as it opens a LAN
instrument; and PyMeasure's own VISA adapter on the same resource."""

from __future__ import annotations

import threading

import pytest

pyvisa = pytest.importorskip("pyvisa")
pytest.importorskip("pyvisa_py")

from gateway_process import LINKS, Served  # noqa: E402


def open_resource(resource: str, timeout_ms: int = 5000):
    manager = pyvisa.ResourceManager("@py")
    return manager.open_resource(resource, read_termination="\n", write_termination="\n", timeout=timeout_ms)


@pytest.fixture(params=LINKS)
def served(request):
    with Served(request.param) as running:
        yield running


def test_identification_a_setting_and_a_refused_value(served):
    assert served.resource.startswith("TCPIP0::127.0.0.1::") and served.resource.endswith("::SOCKET")
    source = open_resource(served.resource)
    try:
        expected = "GPIB05" if served.link == "gpib" else "RS12"
        assert source.query("*IDN?").startswith("KT,5241 simulator," + expected)
        source.write("SOUR:VOLT:RANG 10V")
        source.write("SOUR:VOLT 1.5")
        assert float(source.query("SOUR:VOLT?")) == 1.5
        assert source.query("SYST:ERR?") == '0,"No error"'
        source.write("SOUR:VOLT 15")  # beyond the 10 V range
        assert int(source.query("*ESR?")) & 16
        assert source.query("SYST:ERR?") == '-222,"Data out of range"'
        assert float(source.query("SOUR:VOLT?")) == 1.5  # the level it kept
    finally:
        source.close()


def test_a_query_without_an_answer_times_out_as_on_a_lan_instrument(served):
    source = open_resource(served.resource, timeout_ms=1500)
    try:
        with pytest.raises(pyvisa.errors.VisaIOError) as raised:
            source.query("FOO?")
        assert raised.value.error_code == pyvisa.constants.StatusCode.error_timeout
        # The gateway's entry first, then the instrument's own.
        gateway_entry = source.query("SYST:ERR?")
        assert gateway_entry.startswith('-300,"Device-specific error;no answer: the driver returned ')
        assert source.query("SYST:ERR?") == '-113,"Undefined header"'
        assert source.query("*IDN?").startswith("KT,5241 simulator")  # nothing left over
    finally:
        source.close()


def test_two_visa_clients_on_two_instruments_of_one_serial_line():
    with Served("serial", options=["--instrument", "1,2", "--instrument", "3,4"]) as running:
        assert len(set(running.ports)) == 2
        failures = []

        def client(resource: str, expected: str) -> None:
            try:
                source = open_resource(resource)
                for _ in range(15):
                    answer = source.query("*IDN?")
                    if expected not in answer:
                        failures.append((resource, answer))
                source.close()
            except Exception as error:  # noqa: BLE001 - reported below
                failures.append((resource, repr(error)))

        threads = [threading.Thread(target=client, args=(running.resources[0], "RS12")),
                   threading.Thread(target=client, args=(running.resources[1], "RS34"))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        assert failures == []


@pytest.mark.parametrize("link", LINKS)
def test_a_pymeasure_instrument_sweeps_through_the_gateway(link):
    pymeasure_instruments = pytest.importorskip("pymeasure.instruments")

    class Source(pymeasure_instruments.Instrument):
        voltage = pymeasure_instruments.Instrument.control(
            "SOUR:VOLT?", "SOUR:VOLT %g", "The output voltage in volts.")

    with Served(link) as running:
        source = Source(running.resource, "kt5241 through the gateway", visa_library="@py",
                        read_termination="\n", write_termination="\n", timeout=5000)
        try:
            assert source.id.startswith("KT,5241 simulator")
            source.write("SOUR:VOLT:RANG 10V")
            swept = []
            for step in range(5):
                source.voltage = 0.5 * step
                swept.append(source.voltage)
            assert swept == [0.0, 0.5, 1.0, 1.5, 2.0]
            assert source.ask("SYST:ERR?").strip() == '0,"No error"'
        finally:
            source.adapter.connection.close()
