#!/usr/bin/python3
"""Simulated recorder services: reads one framed record message per connection, answers from
a table of canned replies per command, logs every request, and injects faults on demand.

Command line:
    recorder_sim.py [--port N]... [--replies FILE] [--log FILE] [--read-timeout SECONDS]
prints "READY <port> [<port> ...]" once listening on 127.0.0.1 and runs until SIGTERM.

In-process use (tests):
    sim = RecorderSim(ports=[0], replies={...}).start()
    ... sim.ports, sim.log.wait_count(1), sim.requests ...
    sim.stop()
"""
from __future__ import annotations

import argparse
import json
import re
import socket
import sys
import threading
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Mapping

from orvexwire import ccrypto, framing
from orvexwire import record_message as rm
from orvexwire.commands import CommandEnum
from orvexwire.loopback import EventLog, LoopbackServer, SimulatedPeer, drain_until_closed, run_cli

FAULTS = ("none", "silence", "close", "bad_header", "short_header", "wrong_uncompressed_length")
KEEPALIVE_MODES = (None, "alone", "glued")
CONTENT_KEYS = ("fields", "rows", "records", "raw")
REPLY_KEYS = set(CONTENT_KEYS) | {"columns", "encrypt", "compress", "delay_ms", "fault", "header",
                                  "uncompressed_length", "keepalive", "keepalive_gap_ms"}
BAD_HEADER = b"[[BADHEADER!]]"
SHORT_HEADER_BYTES = 8
DEFAULT_KEEPALIVE_GAP_MS = 250
# A tunnel session reaching the data port first names the remote client: "%05hu" of its port
# then its dotted IPv4, no terminator, directly followed by the first frame.
_DATA_PREAMBLE_RE = re.compile(rb"^([0-9]{5})([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})\[\[")
_DATA_PREAMBLE_MAX = 5 + 15 + 2


class ReplySpecError(ValueError):
    """A reply description in the table is malformed."""


@dataclass
class ReplySpec:
    """One canned reply: the message text to send and how to (mis)deliver it."""
    text: bytes | None = None             # message text before framing (already encrypted if asked)
    compress: int = 0                     # zlib level; 0 = plain frame
    fault: str = "none"
    delay_ms: int = 0
    header: str | None = None             # header template, "{length}" = body length
    uncompressed_length: int | None = None
    keepalive: str | None = None
    keepalive_gap_ms: int = DEFAULT_KEEPALIVE_GAP_MS
    encrypt: bool = False

    @classmethod
    def from_json(cls, obj: Mapping[str, Any], where: str = "reply") -> "ReplySpec":
        if not isinstance(obj, Mapping):
            raise ReplySpecError(f"{where}: a reply must be an object")
        unknown = set(obj) - REPLY_KEYS
        if unknown:
            raise ReplySpecError(f"{where}: unknown keys {sorted(unknown)}")
        content = [k for k in CONTENT_KEYS if k in obj]
        if len(content) > 1:
            raise ReplySpecError(f"{where}: give only one of {content}")
        fault = obj.get("fault", "none")
        if fault not in FAULTS:
            raise ReplySpecError(f"{where}: fault must be one of {FAULTS}")
        keepalive = obj.get("keepalive")
        if keepalive not in KEEPALIVE_MODES:
            raise ReplySpecError(f"{where}: keepalive must be \"alone\" or \"glued\"")
        encrypt = bool(obj.get("encrypt", False))
        text = _content_text(obj, content[0], encrypt, where) if content else None
        if text is None and fault not in ("silence", "close"):
            raise ReplySpecError(f"{where}: a reply needs one of {CONTENT_KEYS}")
        compress = _int(obj, "compress", 0, where)
        if fault == "wrong_uncompressed_length" and compress < 1:
            compress = 1
        if not 0 <= compress <= 9:
            raise ReplySpecError(f"{where}: compress is a zlib level 0..9")
        announced = obj.get("uncompressed_length")
        if announced is not None and (not isinstance(announced, int) or isinstance(announced, bool)
                                      or announced < 0):
            raise ReplySpecError(f"{where}: uncompressed_length must be a non-negative integer")
        if announced is not None and compress < 1:
            raise ReplySpecError(f"{where}: uncompressed_length needs a compressed reply")
        header = obj.get("header")
        if header is not None and not isinstance(header, str):
            raise ReplySpecError(f"{where}: header must be a string")
        return cls(text=text, compress=compress, fault=fault, delay_ms=_int(obj, "delay_ms", 0, where),
                   header=header, uncompressed_length=announced,
                   keepalive=keepalive,
                   keepalive_gap_ms=_int(obj, "keepalive_gap_ms", DEFAULT_KEEPALIVE_GAP_MS, where),
                   encrypt=encrypt)

    def wire_bytes(self) -> bytes:
        """The reply bytes as they go out (without keep-alive records)."""
        assert self.text is not None
        text = self.text
        if self.compress:
            announced = self.uncompressed_length
            if announced is None and self.fault == "wrong_uncompressed_length":
                announced = len(text) - 1   # too small: the inflated text exceeds it
            frame = framing.PrepareRequest(text, self.compress, uncompressed_length=announced)
        else:
            frame = framing.PrepareRequest(text)
        head, rest = frame[:framing.HEADER_LENGTH], frame[framing.HEADER_LENGTH:]
        if self.fault == "bad_header":
            head = BAD_HEADER
        elif self.header is not None:
            body_length = int(head[2:12])
            head = self.header.replace("{length}", str(body_length)).encode("latin-1")
        return head + rest


def _int(obj: Mapping[str, Any], key: str, default: int, where: str) -> int:
    v = obj.get(key, default)
    if not isinstance(v, int) or isinstance(v, bool) or v < 0:
        raise ReplySpecError(f"{where}: {key} must be a non-negative integer")
    return v


def _text(v: Any, where: str) -> str:
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, (str, int, float)):
        return str(v)
    raise ReplySpecError(f"{where}: values must be strings or numbers, got {v!r}")


def _content_text(obj: Mapping[str, Any], key: str, encrypt: bool, where: str) -> bytes:
    v = obj[key]
    if key == "raw":
        if not isinstance(v, str):
            raise ReplySpecError(f"{where}: raw must be a string")
        text = v.encode("latin-1")
        return ccrypto.Encrypt(text) if encrypt else text
    if key == "records":
        if not isinstance(v, list) or not all(isinstance(r, list) for r in v):
            raise ReplySpecError(f"{where}: records must be a list of lists")
        return rm.build_records([[_text(x, where) for x in r] for r in v], encrypt)
    rows = [v] if key == "fields" else v
    if not isinstance(rows, list) or not all(isinstance(r, Mapping) for r in rows):
        raise ReplySpecError(f"{where}: {key} must be an object" + ("" if key == "fields" else " list"))
    columns = list(obj.get("columns", []))
    for r in rows:
        for k in r:
            if k not in columns:
                columns.append(k)
    return rm.build_message(columns, [{k: _text(x, where) for k, x in r.items()} for r in rows], encrypt)


def read_reply_table(path: str | None) -> dict:
    """The JSON reply table a --replies option names; empty without one."""
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_replies(table: Mapping[str, Any]) -> dict[str, list[ReplySpec]]:
    """Command name (or "*" for any other) -> the replies for its 1st, 2nd, ... request;
    the last one repeats."""
    if not isinstance(table, Mapping):
        raise ReplySpecError("the reply table must be a JSON object")
    out: dict[str, list[ReplySpec]] = {}
    for command, spec in table.items():
        specs = spec if isinstance(spec, list) else [spec]
        if not specs:
            raise ReplySpecError(f"{command}: empty reply list")
        out[command] = [ReplySpec.from_json(s, f"{command}[{i}]") for i, s in enumerate(specs)]
    return out


@dataclass
class Request:
    port: int
    frame: framing.Frame
    preamble: dict | None = None
    sequence: int = 0                      # 1 for the first request of this command

    @property
    def command(self) -> str | None:
        return rm.command_of(self.frame.message)

    @property
    def message(self) -> rm.RecordMessage:
        return self.frame.message


Handler = Callable[[Request], "ReplySpec | None"]


def _request_event(port: int, frame: framing.Frame | None, preamble: dict | None) -> dict:
    ev: dict[str, Any] = {"port": port, "command": None, "command_number": None, "compressed": False,
                          "encrypted": False, "names": [], "fields": {}, "rows": [], "records": [],
                          "compressed_header": None, "preamble": preamble}
    if frame is None:
        return ev
    msg = frame.message
    command = rm.command_of(msg)
    ev.update(command=command, command_number=CommandEnum(command) if command else None,
              compressed=frame.compressed, encrypted=frame.encrypted,
              names=[n.decode("latin-1") for n in msg.names],
              rows=msg.row_dicts(),
              records=[[f.decode("latin-1") for f in r] for r in msg.records])
    ev["fields"] = ev["rows"][0] if ev["rows"] else {}
    if frame.compressed:
        ev["compressed_header"] = frame.details
    return ev


class RecorderSim(SimulatedPeer):
    def __init__(self, ports: Iterable[int] = (0,), replies: Mapping[str, Any] | None = None,
                 log_path: str | None = None, read_timeout: float = 30.0) -> None:
        self._lock = threading.Lock()
        self._replies = load_replies(replies or {})
        self._counts: dict[str, int] = {}
        self.handlers: dict[str, Handler] = {}
        self.read_timeout = read_timeout
        self.log = EventLog(log_path)
        self._server = LoopbackServer(list(ports) or [0], self._serve, name="recorder-sim")
        self.ports = self._server.ports

    # --- configuration -------------------------------------------------------------------
    def set_reply(self, command: str, spec: Mapping[str, Any] | list) -> None:
        specs = load_replies({command: spec})[command]
        with self._lock:
            self._replies[command] = specs
            self._counts.pop(command, None)

    def handler(self, command: str) -> Callable[[Handler], Handler]:
        """Decorator: compute replies for `command` in code instead of the table; a handler
        returning None falls back to the table."""
        def register(fn: Handler) -> Handler:
            self.handlers[command] = fn
            return fn
        return register

    @property
    def requests(self) -> list[dict]:
        return self.log.events

    # --- serving -------------------------------------------------------------------------
    def _next_sequence(self, command: str | None) -> int:
        with self._lock:
            key = command or ""
            self._counts[key] = self._counts.get(key, 0) + 1
            return self._counts[key]

    def _table_reply(self, command: str | None, sequence: int) -> ReplySpec | None:
        with self._lock:
            specs = self._replies.get(command or "") or self._replies.get("*")
        if not specs:
            return None
        return specs[min(sequence, len(specs)) - 1]

    def _read_preamble(self, conn: socket.socket) -> tuple[dict | None, bytes]:
        """Recognise a data-port preamble; return it and the bytes read past it."""
        buf = b""
        while len(buf) < 2:
            chunk = conn.recv(2 - len(buf))
            if not chunk:
                raise framing.FrameError("peer closed before sending anything")
            buf += chunk
        if buf == b"[[" or not buf[:1].isdigit():
            return None, buf
        while b"[[" not in buf and len(buf) < _DATA_PREAMBLE_MAX:
            chunk = conn.recv(1)
            if not chunk:
                break
            buf += chunk
        m = _DATA_PREAMBLE_RE.match(buf)
        if not m:
            return None, buf
        preamble = {"kind": "data", "client_port": int(m.group(1)), "client_ip": m.group(2).decode()}
        return preamble, buf[m.end() - 2:]

    def _serve(self, conn: socket.socket, port: int) -> None:
        conn.settimeout(self.read_timeout or None)
        preamble = None
        try:
            preamble, pending = self._read_preamble(conn)
            frame = framing.ReceiveParserEx(framing.Receiver(conn, pending))
        except (framing.FrameError, OSError) as e:
            ev = _request_event(port, None, preamble)
            ev.update(action="none", error=str(e))
            self.log.write(ev)
            return
        request = Request(port=port, frame=frame, preamble=preamble)
        request.sequence = self._next_sequence(request.command)
        spec = None
        custom = self.handlers.get(request.command or "")
        if custom:
            spec = custom(request)
        if spec is None:
            spec = self._table_reply(request.command, request.sequence)
        ev = _request_event(port, frame, preamble)
        ev["sequence"] = request.sequence
        ev["action"] = "none" if spec is None else spec.fault if spec.fault != "none" else "reply"
        ev["error"] = None if spec is not None else "no reply configured"
        self.log.write(ev)   # before replying: a client holding the reply sees its request logged
        if spec is not None:
            self._deliver(conn, spec)

    def _wait(self, ms: int) -> bool:
        """Pause that a stop cuts short; False when stopping."""
        return not self._server.stopping.wait(ms / 1000.0) if ms else not self._server.stopping.is_set()

    def _deliver(self, conn: socket.socket, spec: ReplySpec) -> None:
        if not self._wait(spec.delay_ms):
            return
        if spec.fault == "close":
            return
        if spec.fault == "silence":
            conn.settimeout(None)
            try:
                while conn.recv(4096):   # hold the connection until the peer or a stop ends it
                    pass
            except OSError:
                pass
            return
        data = spec.wire_bytes()
        if spec.fault == "short_header":
            data = data[:SHORT_HEADER_BYTES]
        try:
            if spec.keepalive == "alone":
                conn.sendall(framing.KEEPALIVE)
                if not self._wait(spec.keepalive_gap_ms):
                    return
            elif spec.keepalive == "glued":
                data = framing.KEEPALIVE + data
            conn.sendall(data)
            # Bytes the peer sent after its request (a stray NUL, say) must not turn our close
            # into a reset that destroys the unread reply.
            drain_until_closed(conn, self.read_timeout)
        except OSError:
            pass


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated recorder services (loopback only).")
    ap.add_argument("--port", type=int, action="append", default=[],
                    help="port to listen on, repeatable; 0 picks a free port (default: one free port)")
    ap.add_argument("--replies", help="JSON file: command name -> canned reply (or list of replies)")
    ap.add_argument("--log", help="append one JSON line per request received to this file")
    ap.add_argument("--read-timeout", type=float, default=30.0,
                    help="seconds to wait for a request before dropping the connection (0 = no limit)")
    args = ap.parse_args(argv)
    try:
        replies = read_reply_table(args.replies)
        sim = RecorderSim(args.port or [0], replies, args.log, args.read_timeout)
    except (OSError, ValueError) as e:   # unreadable table, bad reply description, port in use
        print(f"recorder_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
