#!/usr/bin/python3
"""Simulated recorder command services for camera control, relays, alarms and POS: a
RecorderSim whose handlers answer from a small state of their own instead of canned replies.

    local_services_sim.py [--port N]... [--replies FILE] [--log FILE] [--pos-db FILE]

prints "READY <port> [<port> ...]" once listening on 127.0.0.1 and runs until SIGTERM. Every
port answers every command. A command given in the --replies table is answered from the
table instead (faults, delays, empty answers), exactly as recorder_sim.py does.

Commands:
- "GotoPreset", "SetPreset", "StartPTZIF", "StopPTZIF", "CloseChannelFile": "Result" "OK"
  (the request log is what tests look at).
- "GetRelayStatus": "InputCount", "InputName<i>", "InputStatus<i>", "RelayCount",
  "RelayName<i>", "RelayEnabled<i>" ("True"/"False"), "RelayCameras<i>" (one "T"/"F" per camera).
- "SetRelay": "RelayNo" (1-based) and "Enabled" ("TRUE"/"FALSE") switch a relay; "Result"
  "OK", or "Fail" for a relay that does not exist.
- "SrvAlarmCommon" / "SearchAlarms": alarms whose start lies in ["start_time", "end_time"]
  (FILETIME values in decimal), of "alarm_type" (-1 any), at most "max_record".
- "SearchPOS": lines of the POS database between "StartTime" and "EndTime" (server time, or
  register time with "UseRegisterTime" "True"), filtered by "ReceiptNo", "RegisterNo",
  "TerminalNo", "Cashier", "Item" (contains) and "idx" (above), newest first, at most
  "NumRecords" (then "TruncatedRecords"/"TruncatedTimestamp" on the first row). Every row
  carries "OrvexSupportsRegisterTimeSerach" "True".
- "QPOSCommon" / "RunSQL": the statement in "SQL", turned from the recorder's SQL Server
  dialect into SQLite, run on the POS database; one row per result row ("Result" "Fail" and
  "Error" for a statement that does not run).
"""
from __future__ import annotations

import argparse
import json
import math
import re
import sqlite3
import sys
import threading
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping

from orvexwire.loopback import run_cli
from recorder_sim import RecorderSim, ReplySpec, Request, read_reply_table

FILETIME_1970 = 116444736000000000
POS_COLUMNS = ["idx", "register_time", "server_time", "item", "value_char", "value_num", "receipt_no",
               "register_num", "cashier", "quantity", "terminal_num"]
ALARM_COLUMNS = ["alarm_type", "alarm_guid", "alarm_input", "alarm_name", "camera_numbers", "old_start_time",
                 "old_end_time", "custom_text"]
PTZ_COMMANDS = ("GotoPreset", "SetPreset", "StartPTZIF", "StopPTZIF")
# Commands answered with a plain "Result" "OK".
OK_COMMANDS = PTZ_COMMANDS + ("CloseChannelFile",)

# A few receipts on two terminals; times are local server times.
DEFAULT_POS_LINES = [
    # idx, register_time, server_time, item, value_char, value_num, receipt_no, register_num, cashier, qty, terminal
    (1, "2024-05-06 10:00:03", "2024-05-06 10:00:05", "Coke", "SALE", 1.5, "R100", "12", "Ann", 1, 3),
    (2, "2024-05-06 10:00:40", "2024-05-06 10:00:41", "Big Mac", "SALE", 4.25, "R100", "12", "Ann", 2, 3),
    (3, "2024-05-06 10:01:08", "2024-05-06 10:01:10", "Fries", "SALE", 2.0, "R100", "12", "Ann", 1, 3),
    (4, "2024-05-06 11:00:00", "2024-05-06 11:00:01", "Coke", "VOID", 1.5, "R101", "7", "O'Neil", 1, 4),
    (5, "2024-05-06 11:00:30", "2024-05-06 11:00:31", "", "NO SALE", 0.0, "R101", "7", "O'Neil", 0, 4),
    (6, "2024-05-06 12:00:00", "2024-05-06 12:00:02", "COKE ZERO", "SALE", 3.0, "R102", "7", "Bob", 3, 4),
]


@dataclass
class Relay:
    name: str
    enabled: bool
    cameras: str


@dataclass
class ServiceState:
    inputs: list[tuple[str, int]] = field(default_factory=lambda: [("Door", 1), ("Window", 0)])
    relays: list[Relay] = field(default_factory=lambda: [Relay("Siren", False, "FTFT"), Relay("Light", True, "")])
    # alarm rows by ALARM_COLUMNS; times are 100-ns ticks since 1970
    alarms: list[dict[str, Any]] = field(default_factory=list)


def _rows_reply(rows: list[Mapping[str, Any]], columns: Iterable[str] = ()) -> ReplySpec:
    return ReplySpec.from_json({"rows": [{k: _text(v) for k, v in r.items()} for r in rows],
                                "columns": list(columns)})


def _text(v: Any) -> str:
    if v is None:
        return ""
    if isinstance(v, float) and v.is_integer():
        return f"{v:.1f}"
    return str(v)


def _fields(request: Request) -> dict[str, str]:
    rows = request.message.row_dicts()
    return rows[0] if rows else {}


def _floor(v: Any) -> Any:
    return None if v is None else math.floor(float(v))


_NOSALE_RE = re.compile(r"fn_nosale_after_void\('([^']*)',\s*'([^']*)',\s*([0-9]+),\s*0\)", re.I)


def to_sqlite(sql: str) -> tuple[str, bool]:
    """The recorder's SQL Server statement in SQLite's dialect, and whether LIKE is to be
    case-sensitive."""
    out = sql
    limit = None
    m = re.match(r"\s*SELECT\s+TOP\s+([0-9]+)\s+", out, re.I)
    if m:
        limit = int(m.group(1))
        out = "SELECT " + out[m.end():]
    out = out.replace("[Orvex-POS].[dbo].[POSData]", "POSData")
    case_sensitive = re.search(r"COLLATE\s+Latin1_General_CS_AS", out, re.I) is not None
    out = re.sub(r"COLLATE\s+Latin1_General_CS_AS", "", out, flags=re.I)
    out = re.sub(r"\bN'", "'", out)
    out = _NOSALE_RE.sub(
        lambda g: ("(SELECT v.receipt_no FROM POSData v WHERE v.register_num = '%s' AND v.server_time BETWEEN '%s' "
                   "AND '%s' AND v.value_char = 'VOID' AND EXISTS (SELECT 1 FROM POSData n WHERE n.register_num = "
                   "v.register_num AND n.value_char = 'NO SALE' AND n.server_time > v.server_time AND "
                   "n.server_time <= '%s'))") % (g.group(3), g.group(1), g.group(2), g.group(2)), out)
    # "x IN (SELECT receipt_no FROM (subquery) GROUP BY receipt_no)" runs as it stands.
    if limit is not None:
        out += f" LIMIT {limit}"
    return out, case_sensitive


class LocalServices:
    """The handlers, their state and the POS database, installed on a RecorderSim."""

    def __init__(self, sim: RecorderSim, pos_db: str | None = None, table_commands: Iterable[str] = ()) -> None:
        self.sim = sim
        self.state = ServiceState()
        self._lock = threading.Lock()
        self._table_commands = set(table_commands)
        self.db = sqlite3.connect(pos_db or ":memory:", check_same_thread=False)
        self.db.create_function("FLOOR", 1, _floor)
        self._create_pos_table()
        for name in OK_COMMANDS:
            sim.handler(name)(self._guard(name, lambda r: ReplySpec.from_json({"fields": {"Result": "OK"}})))
        sim.handler("GetRelayStatus")(self._guard("GetRelayStatus", self._relay_status))
        sim.handler("SetRelay")(self._guard("SetRelay", self._set_relay))
        sim.handler("SrvAlarmCommon")(self._guard("SrvAlarmCommon", self._alarms))
        sim.handler("SearchPOS")(self._guard("SearchPOS", self._search_pos))
        sim.handler("QPOSCommon")(self._guard("QPOSCommon", self._qpos))

    def _guard(self, command: str, fn):
        """A command of the reply table is answered from the table (faults, delays, empty)."""
        def handle(request: Request) -> ReplySpec | None:
            if command in self._table_commands:
                return None
            with self._lock:
                return fn(request)
        return handle

    # --- POS database ---------------------------------------------------------------------
    def _create_pos_table(self) -> None:
        with self.db:
            self.db.execute("CREATE TABLE IF NOT EXISTS POSData (idx INTEGER PRIMARY KEY, register_time TEXT, "
                            "server_time TEXT, item TEXT, value_char TEXT, value_num REAL, receipt_no TEXT, "
                            "register_num TEXT, cashier TEXT, quantity REAL, terminal_num TEXT)")
            if self.db.execute("SELECT COUNT(*) FROM POSData").fetchone()[0] == 0:
                self.add_pos_lines(DEFAULT_POS_LINES)

    def add_pos_lines(self, lines: Iterable[tuple]) -> None:
        with self._lock, self.db:
            self.db.executemany("INSERT INTO POSData VALUES (?,?,?,?,?,?,?,?,?,?,?)", list(lines))

    def clear_pos(self) -> None:
        with self._lock, self.db:
            self.db.execute("DELETE FROM POSData")

    # --- handlers -------------------------------------------------------------------------
    def _relay_status(self, request: Request) -> ReplySpec:
        f: dict[str, Any] = {"InputCount": len(self.state.inputs)}
        for i, (name, status) in enumerate(self.state.inputs, 1):
            f[f"InputName{i}"] = name
            f[f"InputStatus{i}"] = status
        f["RelayCount"] = len(self.state.relays)
        for i, relay in enumerate(self.state.relays, 1):
            f[f"RelayName{i}"] = relay.name
            f[f"RelayEnabled{i}"] = "True" if relay.enabled else "False"
            f[f"RelayCameras{i}"] = relay.cameras
        return _rows_reply([f])

    def _set_relay(self, request: Request) -> ReplySpec:
        f = _fields(request)
        try:
            n = int(f.get("RelayNo", ""))
        except ValueError:
            n = 0
        if not 1 <= n <= len(self.state.relays):
            return _rows_reply([{"Result": "Fail"}])
        self.state.relays[n - 1].enabled = f.get("Enabled", "").upper() == "TRUE"
        return _rows_reply([{"Result": "OK"}])

    def _alarms(self, request: Request) -> ReplySpec:
        f = _fields(request)
        if f.get("SubCommand") != "SearchAlarms":
            return _rows_reply([{"Result": "Fail"}])
        try:
            start = int(f.get("start_time", "0")) - FILETIME_1970
            end = int(f.get("end_time", "0")) - FILETIME_1970
            kind = int(f.get("alarm_type", "-1"))
            most = int(f.get("max_record", "1000"))
        except ValueError:
            return _rows_reply([{"Result": "Fail"}])
        rows = [a for a in self.state.alarms
                if start <= int(a.get("old_start_time", 0)) <= end and (kind == -1 or int(a["alarm_type"]) == kind)]
        return _rows_reply(rows[:max(most, 0)], ALARM_COLUMNS)

    def _search_pos(self, request: Request) -> ReplySpec:
        f = _fields(request)
        time_col = "register_time" if f.get("UseRegisterTime", "").lower() == "true" else "server_time"
        where, args = [], []
        if f.get("StartTime"):
            where.append(f"{time_col} >= ?")
            args.append(f["StartTime"])
        if f.get("EndTime"):
            where.append(f"{time_col} <= ?")
            args.append(f["EndTime"])
        for name, col in (("ReceiptNo", "receipt_no"), ("RegisterNo", "register_num"), ("TerminalNo", "terminal_num")):
            if f.get(name):
                where.append(f"{col} = ?")
                args.append(f[name])
        for name, col in (("Cashier", "cashier"), ("Item", "item")):
            if f.get(name):
                where.append(f"{col} LIKE ?")
                args.append(f"%{f[name]}%")
        if f.get("idx", "").isdigit():
            where.append("idx > ?")
            args.append(int(f["idx"]))
        sql = "SELECT * FROM POSData" + (" WHERE " + " AND ".join(where) if where else "") + \
              f" ORDER BY {time_col} DESC, idx DESC"
        rows = [dict(zip(POS_COLUMNS, r)) for r in self.db.execute(sql, args)]
        for r in rows:
            r["receipt_num"] = r.pop("receipt_no")
            r["OrvexSupportsRegisterTimeSerach"] = "True"
        most = int(f["NumRecords"]) if f.get("NumRecords", "").isdigit() else 0
        if most and len(rows) > most:
            rows = rows[:most]
            rows[0]["TruncatedRecords"] = most
            rows[0]["TruncatedTimestamp"] = rows[-1]["server_time"]
        columns = [c if c != "receipt_no" else "receipt_num" for c in POS_COLUMNS]
        return _rows_reply(rows, columns + ["OrvexSupportsRegisterTimeSerach"])

    def _qpos(self, request: Request) -> ReplySpec:
        f = _fields(request)
        if f.get("SubCommand") != "RunSQL" or not f.get("SQL"):
            return _rows_reply([{"Result": "Fail", "Error": "no statement"}])
        sql, case_sensitive = to_sqlite(f["SQL"])
        try:
            self.db.execute(f"PRAGMA case_sensitive_like = {'ON' if case_sensitive else 'OFF'}")
            cur = self.db.execute(sql)
            names = [d[0].lower() for d in cur.description or []]
            rows = [dict(zip(names, r)) for r in cur.fetchall()]
        except sqlite3.Error as e:
            return _rows_reply([{"Result": "Fail", "Error": str(e)}])
        return _rows_reply(rows, names)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated recorder command services (loopback only).")
    ap.add_argument("--port", type=int, action="append", default=[], help="port to listen on, repeatable")
    ap.add_argument("--replies", help="JSON file: commands answered from this table instead")
    ap.add_argument("--log", help="append one JSON line per request received to this file")
    ap.add_argument("--pos-db", help="SQLite file of the POS lines (created and seeded when new)")
    ap.add_argument("--alarms", help="JSON file: a list of alarm rows (alarm_type, old_start_time, ...)")
    args = ap.parse_args(argv)
    try:
        replies = read_reply_table(args.replies)
        sim = RecorderSim(args.port or [0], replies, args.log)
        services = LocalServices(sim, args.pos_db, replies.keys())
        if args.alarms:
            with open(args.alarms, encoding="utf-8") as f:
                services.state.alarms = json.load(f)
    except (OSError, ValueError, sqlite3.Error) as e:
        print(f"local_services_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
