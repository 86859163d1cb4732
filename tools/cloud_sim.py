#!/usr/bin/python3
"""Simulated cloud service: one framed record message per connection ("FarlinkCommand" with a
numeric "SubCommand", or a forwarded health report), answered in plain or compressed frames.

Sub-commands answered: 0 and 1 (information and address reports: "Result", "ID",
"ExternalIP", optional "ChangeAlias" and "Shutdown"), 3 (alias check), 4 (port check),
5 (one relay), 9 (the relay rows), 10 (relay used), 15 (the hosted server list, by default
this simulator itself). Any other command (the health report) gets "Result" 1.

Faults, per sub-command (or "*" for any request, "health" for non-"FarlinkCommand"
requests), used once each in order: "close" (no reply), "empty" (a frame of length 0),
"hang" (never answer), "wrong_command" (a reply whose "Command" is another one).

Command line:
    cloud_sim.py [--port N]... [--log FILE] [--relay ADDRESS:PORT[:IDX]]... [--hosted ADDRESS:PORT]...
                 [--external-ip IP] [--id N] [--compress LEVEL] [--change-alias TEXT] [--shutdown N]
                 [--taken-alias TEXT]... [--fault SUB=FAULT]...
Prints "READY <port> [...]" and runs until SIGTERM.
"""
from __future__ import annotations

import argparse
import sys
import threading
from typing import Any, Iterable, Mapping

from orvexwire import record_message as rm
from orvexwire.loopback import LOOPBACK, run_cli
from recorder_sim import RecorderSim, ReplySpec, Request

FARLINK = "FarlinkCommand"
FAULTS = ("close", "empty", "hang", "wrong_command")


class CloudSim(RecorderSim):
    def __init__(self, ports: Iterable[int] = (0,), log_path: str | None = None,
                 relays: Iterable[Mapping[str, Any]] = (), hosted: Iterable[tuple[str, int]] | None = None,
                 external_ip: str = "203.0.113.7", cloud_id: int = 4242, compress: int = 1,
                 read_timeout: float = 30.0) -> None:
        super().__init__(ports, {}, log_path, read_timeout)
        self.relays = [dict(r) for r in relays]
        self.hosted = list(hosted) if hosted is not None else [(LOOPBACK, self.ports[0])]
        self.external_ip = external_ip
        self.cloud_id = cloud_id
        self.compress = compress
        self.change_alias: str | None = None
        self.shutdown: int | None = None
        self.taken_aliases: set[str] = set()
        self.info_result = 1                    # "Result" of sub-commands 0 and 1
        self.info_subcommand = 0                # "SubCommand" of their reply
        self._faults: dict[str, list[str]] = {}
        self._fault_lock = threading.Lock()
        self.handlers[FARLINK] = self._farlink
        self.set_reply("*", {"fields": {"Result": 1}})
        self._default = self._table_reply
        self._table_reply = self._any_reply      # type: ignore[method-assign]

    # --- configuration ----------------------------------------------------------------------
    def add_fault(self, key: str | int, fault: str, times: int = 1) -> None:
        if fault not in FAULTS:
            raise ValueError(f"fault must be one of {FAULTS}")
        with self._fault_lock:
            self._faults.setdefault(str(key), []).extend([fault] * times)

    def requests_of(self, sub: int | None) -> list[dict]:
        """Logged requests of one sub-command (None: the non-"FarlinkCommand" ones)."""
        out = []
        for ev in self.log.events:
            if sub is None:
                if ev.get("command") != FARLINK and ev.get("command") is not None:
                    out.append(ev)
            elif ev.get("command") == FARLINK and ev["fields"].get("SubCommand") == str(sub):
                out.append(ev)
        return out

    # --- replies ------------------------------------------------------------------------------
    def _take_fault(self, key: str) -> str | None:
        with self._fault_lock:
            for k in (key, "*"):
                queue = self._faults.get(k)
                if queue:
                    return queue.pop(0)
        return None

    def _fault_spec(self, fault: str) -> ReplySpec:
        if fault == "close":
            return ReplySpec(fault="close")
        if fault == "hang":
            return ReplySpec(fault="silence")
        if fault == "empty":
            return ReplySpec(text=b"")
        return self._reply({"Command": "SomeOtherCommand", "SubCommand": 0, "Result": 1, "ID": self.cloud_id})

    def _reply(self, fields: Mapping[str, Any]) -> ReplySpec:
        text = rm.build_message(list(fields), [fields])
        return ReplySpec(text=text, compress=self.compress)

    def _rows(self, columns: list[str], rows: list[Mapping[str, Any]]) -> ReplySpec:
        text = rm.build_message(["Command", "SubCommand", "Result"] + columns,
                                [{"Command": FARLINK, "Result": 1, **r} for r in rows])
        return ReplySpec(text=text, compress=self.compress)

    def _any_reply(self, command: str | None, sequence: int) -> ReplySpec | None:
        fault = self._take_fault("health")
        return self._fault_spec(fault) if fault else self._default(command, sequence)

    def _farlink(self, request: Request) -> ReplySpec:
        fields = request.message.row_dicts()[0] if request.message.GetRecordCount() else {}
        sub = fields.get("SubCommand", "")
        fault = self._take_fault(sub)
        if fault:
            return self._fault_spec(fault)
        base = {"Command": FARLINK, "SubCommand": sub}
        if sub in ("0", "1"):
            reply = {"Command": FARLINK, "SubCommand": self.info_subcommand, "Result": self.info_result,
                     "ID": self.cloud_id, "ExternalIP": self.external_ip}
            if self.change_alias is not None:
                reply["ChangeAlias"] = self.change_alias
            if self.shutdown is not None:
                reply["Shutdown"] = self.shutdown
            return self._reply(reply)
        if sub == "3":
            return self._reply({**base, "Result": -1 if fields.get("Alias") in self.taken_aliases else 1})
        if sub == "4":
            return self._reply({**base, "Result": 1})
        if sub == "5":
            r = self.relays[0] if self.relays else {}
            return self._reply({**base, "Result": 1, "relay_address": r.get("address", ""),
                                "relay_port": r.get("port", 0), "relay_interval": r.get("interval", 10000)})
        if sub == "9":
            return self._rows(["relay_address", "relay_port", "relay_idx"],
                              [{"relay_address": r["address"], "relay_port": r["port"],
                                "relay_idx": r.get("idx", i + 1)} for i, r in enumerate(self.relays)])
        if sub == "10":
            return self._reply({**base, "Result": 1})
        if sub == "15":
            return self._rows(["address", "port"], [{"address": a, "port": p} for a, p in self.hosted])
        return self._reply({**base, "Result": 0})


def _endpoint(text: str) -> tuple[str, int, list[str]]:
    parts = text.split(":")
    if len(parts) < 2:
        raise ValueError(f"{text!r}: expected ADDRESS:PORT")
    return parts[0], int(parts[1]), parts[2:]


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated cloud service (loopback only).")
    ap.add_argument("--port", type=int, action="append", default=[], help="port to listen on, repeatable")
    ap.add_argument("--log", help="append one JSON line per request to this file")
    ap.add_argument("--relay", action="append", default=[], help="ADDRESS:PORT[:IDX], repeatable")
    ap.add_argument("--hosted", action="append", default=[], help="ADDRESS:PORT of the hosted list, repeatable")
    ap.add_argument("--external-ip", default="203.0.113.7")
    ap.add_argument("--id", type=int, default=4242)
    ap.add_argument("--compress", type=int, default=1, help="zlib level of the replies (0: plain frames)")
    ap.add_argument("--change-alias", help="\"ChangeAlias\" in the replies to sub-commands 0 and 1")
    ap.add_argument("--shutdown", type=int, help="\"Shutdown\" in the replies to sub-commands 0 and 1")
    ap.add_argument("--taken-alias", action="append", default=[], help="an alias the alias check reports taken")
    ap.add_argument("--fault", action="append", default=[], help="SUB=FAULT (SUB may be * or health)")
    args = ap.parse_args(argv)
    try:
        relays = []
        for i, text in enumerate(args.relay):
            address, port, rest = _endpoint(text)
            relays.append({"address": address, "port": port, "idx": int(rest[0]) if rest else i + 1})
        hosted = [_endpoint(t)[:2] for t in args.hosted] or None
        sim = CloudSim(args.port or [0], args.log, relays, hosted, args.external_ip, args.id, args.compress)
        sim.change_alias = args.change_alias
        sim.shutdown = args.shutdown
        sim.taken_aliases.update(args.taken_alias)
        for f in args.fault:
            key, _, fault = f.partition("=")
            sim.add_fault(key, fault)
    except (OSError, ValueError) as e:
        print(f"cloud_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
