"""`kt5241 panel` as a process, and plain HTTP to it.

The panel runs against the tool's own simulator (`--sim`, over GPIB or the
serial line) on a port the system chooses (`--listen HOST:0`); the address
comes from the JSON line it prints at start-up.
"""

from __future__ import annotations

import http.client
import json
import sys
import time
import urllib.parse
from pathlib import Path
from typing import Dict, Optional, Sequence, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tool_process import ToolProcess, link_options, tool_program  # noqa: E402,F401

LINKS = ["gpib", "serial"]


class Panel(ToolProcess):
    """A running panel; `stop()` ends it as Ctrl-C does."""

    what = "the panel"

    def __init__(self, link: str = "gpib", options: Sequence[str] = (), listen: str = "127.0.0.1:0"):
        self.link = link
        super().__init__([*link_options(link), "--json", *options, "panel", "--listen", listen])
        parts = urllib.parse.urlsplit(self.started["url"])
        self.host, self.port = parts.hostname, parts.port
        self.url = self.started["url"]
        self.token: Optional[str] = self.started.get("token")
        self.authority = self.started["address"]

    # ---- HTTP ----------------------------------------------------------------

    def request(self, method: str, path: str, body: Optional[bytes] = None,
                headers: Optional[Dict[str, str]] = None, host: Optional[str] = None,
                timeout: float = 30.0, raw_body: Optional[bytes] = None) -> Tuple[int, Dict[str, str], bytes]:
        """One request on a fresh connection; `headers` are sent as given,
        Host included when named (else the panel's own address).  `body`
        goes with its Content-Length, `raw_body` as it is."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            sent = {"Host": host if host is not None else self.authority}
            if headers:
                sent.update(headers)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body if raw_body is None else raw_body)
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def auth(self) -> Dict[str, str]:
        return {"Authorization": f"Bearer {self.token}"} if self.token else {}

    def get_json(self, path: str, **kwargs) -> Tuple[int, dict]:
        headers = {**self.auth(), **kwargs.pop("headers", {})}
        status, _, body = self.request("GET", path, headers=headers, **kwargs)
        return status, json.loads(body)

    def post(self, path: str, payload, **kwargs) -> Tuple[int, dict]:
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        headers = {"Content-Type": "application/json", **self.auth(), **kwargs.pop("headers", {})}
        status, _, answer = self.request("POST", path, body=body, headers=headers, **kwargs)
        return status, json.loads(answer)

    def state(self) -> dict:
        status, state = self.get_json("/api/state")
        assert status == 200, state
        return state

    def scpi(self, message: str) -> dict:
        status, outcome = self.post("/api/scpi", {"message": message})
        assert status == 200, outcome
        return outcome

    def wait_for(self, predicate, timeout: float = 10.0) -> dict:
        """The first state that satisfies `predicate`."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"no state within {timeout} s satisfied the test; the last: {state}")
            time.sleep(0.1)
