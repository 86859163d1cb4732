#!/usr/bin/python3
"""The recorder's local services on their own ports, simulated: the command service ("Data"),
smart search, camera control, the diagnostic service and the directory-service login. Built
on the recorder simulator (one framed record message per connection, request log, canned
replies and faults); this module adds the answers the stream server relies on:

- "CheckServer" (1) on every service port: "Result" 1; on the diagnostic port also
  "Channel<i>Recording" for i = 0..32, 1 for the channels named as recording.
- "Login" (0) on the login port: "Result" "OK" and "OrvexPassword" for a known user and
  password, else "Result" "Failed".

A command given in the reply table (--replies) is answered from the table instead, so every
fault of the recorder simulator can be injected. Other modules register handlers for their
own commands with `sim.handler(...)` (see recorder_sim.py).

Command line:
    services_sim.py [--data N] [--smart-search N] [--camera-control N] [--diagnostic N]
                    [--login N] [--user NAME:PASSWORD:ORVEXPASSWORD]... [--recording 0,3,...]
                    [--replies FILE] [--log FILE]
Ports default to 0 (a free port). Prints "READY <data> <smart-search> <camera-control>
<diagnostic> <login>" once listening on 127.0.0.1 and runs until SIGTERM.
"""
from __future__ import annotations

import argparse
import sys
from typing import Any, Iterable, Mapping

from recorder_sim import RecorderSim, ReplySpec, Request, read_reply_table
from orvexwire import record_message as rm
from orvexwire.commands import check_server_fields
from orvexwire.loopback import run_cli

SERVICES = ("data", "smart_search", "camera_control", "diagnostic", "login")


class ServicesSim(RecorderSim):
    def __init__(self, ports: Mapping[str, int] | None = None, users: Iterable[tuple[str, str, str]] = (),
                 recording: Iterable[int] = (), replies: Mapping[str, Any] | None = None,
                 log_path: str | None = None, read_timeout: float = 30.0) -> None:
        wanted = dict(ports or {})
        unknown = set(wanted) - set(SERVICES)
        if unknown:
            raise ValueError(f"unknown services {sorted(unknown)}")
        super().__init__([wanted.get(s, 0) for s in SERVICES], replies, log_path, read_timeout)
        self.service_ports = dict(zip(SERVICES, self.ports))
        self._roles = {p: s for s, p in self.service_ports.items()}
        self._table_commands = set((replies or {}).keys())
        self.users = {name: (password, orvex) for name, password, orvex in users}
        self.recording = set(recording)
        self.handler("CheckServer")(self._check_server)
        self.handler("Login")(self._login)

    def role(self, port: int) -> str | None:
        return self._roles.get(port)

    def _reply(self, fields: Mapping[str, Any]) -> ReplySpec:
        return ReplySpec.from_json({"fields": dict(fields)})

    def _check_server(self, request: Request) -> ReplySpec | None:
        if "CheckServer" in self._table_commands:
            return None
        if self.role(request.port) == "diagnostic":
            return self._reply(check_server_fields(self.recording))
        return self._reply({"Result": "1"})

    def _login(self, request: Request) -> ReplySpec | None:
        if "Login" in self._table_commands:
            return None
        if self.role(request.port) != "login":
            return self._reply({"Result": "Failed"})
        msg: rm.RecordMessage = request.message
        name = (msg.get("Username") or b"").decode("latin-1")
        password = (msg.get("Password") or b"").decode("latin-1")
        known = self.users.get(name)
        if known and known[0] == password:
            return self._reply({"Result": "OK", "OrvexPassword": known[1]})
        return self._reply({"Result": "Failed"})


def _user(text: str) -> tuple[str, str, str]:
    parts = text.split(":", 2)
    if len(parts) != 3:
        raise argparse.ArgumentTypeError("a user is NAME:PASSWORD:ORVEXPASSWORD")
    return parts[0], parts[1], parts[2]


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated recorder services on their ports (loopback only).")
    for service in SERVICES:
        ap.add_argument("--" + service.replace("_", "-"), type=int, default=0, dest=service,
                        help=f"port of the {service.replace('_', ' ')} service (0: a free port)")
    ap.add_argument("--user", type=_user, action="append", default=[],
                    help="a directory-service user NAME:PASSWORD:ORVEXPASSWORD, repeatable")
    ap.add_argument("--recording", default="", help="comma-separated channels that record (diagnostic reply)")
    ap.add_argument("--replies", help="JSON reply table as for recorder_sim.py; its commands take precedence")
    ap.add_argument("--log", help="append one JSON line per request received to this file")
    ap.add_argument("--read-timeout", type=float, default=30.0)
    args = ap.parse_args(argv)
    try:
        replies = read_reply_table(args.replies)
        recording = [int(c) for c in args.recording.split(",") if c.strip()]
        sim = ServicesSim({s: getattr(args, s) for s in SERVICES}, args.user, recording, replies, args.log,
                          args.read_timeout)
    except (OSError, ValueError) as e:
        print(f"services_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
