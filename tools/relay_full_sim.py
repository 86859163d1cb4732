#!/usr/bin/python3
"""Simulated relay server, both halves: recorders log on with "LOGI" (by serial) and get
"HKSD" heartbeats; a client's "CONT" naming a logged-on serial makes the relay send "CONT"
with a fresh token down that recorder's control connection, wait for the recorder's session
connection ("REPT" with the token), answer the client "CONA" (else "CONN"), hand the client's
"CONR" to the session with the client's address filled in, and then pipe the tunnel: "SEND"
with its payload and "RECV" upstream, answers downstream. After "CERC" the recorder's
512-byte session-cipher blocks are transcoded into the client's relay-substituted bytes (a
last shorter block too). "TEST" and "UKDN" are echoed.

Command line:
    relay_full_sim.py [--port N] [--log FILE] [--heartbeat-ms MS] [--session-wait S] [--session-type N]
                      [--logon-wait S]
Prints "READY <port>" and runs until SIGTERM.
"""
from __future__ import annotations

import argparse
import itertools
import socket
import sys
import threading
from dataclasses import dataclass, field
from typing import Any

from orvexwire import tunnel
from orvexwire.loopback import EventLog, LoopbackServer, SimulatedPeer, run_cli
from orvexwire.loopback import shutdown_quietly as _shutdown
from orvexwire.nat_message import CNATMessage, recv_message
from orvexwire.session_cipher import OrvexDecryption
from orvexwire.substitution import NATEncrypt

HEARTBEAT = b"HHHHHKSD"          # only the first 8 bytes of a heartbeat travel


@dataclass
class Recorder:
    """One logged-on recorder's control connection."""
    serial: str
    conn: socket.socket
    logi: CNATMessage
    heartbeats: bool = True
    send_lock: threading.Lock = field(default_factory=threading.Lock)
    gone: threading.Event = field(default_factory=threading.Event)

    def send(self, data: bytes) -> bool:
        with self.send_lock:
            try:
                self.conn.sendall(data)
                return True
            except OSError:
                return False


class RelayFullSim(SimulatedPeer):
    def __init__(self, port: int = 0, log_path: str | None = None, heartbeat_ms: int | None = None,
                 session_wait: float = 10.0, handshake_timeout: float = 30.0) -> None:
        self.log = EventLog(log_path)
        self.heartbeat_ms = heartbeat_ms            # None: the interval the recorder asked for
        self.session_wait = session_wait
        self.handshake_timeout = handshake_timeout
        self.session_type = 1                       # field 20 of the relay's "CONT"
        self.logon_wait = 0.0                       # seconds a "CONT" waits for its recorder
        self._lock = threading.Condition()
        self._recorders: dict[str, Recorder] = {}
        self._pending: dict[int, socket.socket | None] = {}
        self._tokens = itertools.count(0x1000)
        self._ids = itertools.count(1)
        self._server = LoopbackServer([port], self._serve, name="relay-full-sim")
        self.port = self._server.ports[0]
        self.ports = self._server.ports

    # --- test controls --------------------------------------------------------------------
    def logged_on(self, serial: str) -> bool:
        with self._lock:
            return serial in self._recorders

    def set_heartbeats(self, serial: str, on: bool) -> None:
        """Stop (or restart) the heartbeats to one recorder: silence on its control link."""
        with self._lock:
            rec = self._recorders.get(serial)
            if rec:
                rec.heartbeats = on
                self._lock.notify_all()

    def drop(self, serial: str) -> None:
        """Close a recorder's control connection."""
        with self._lock:
            rec = self._recorders.get(serial)
        if rec:
            _shutdown(rec.conn)

    def send_control(self, serial: str, msg: CNATMessage | bytes) -> bool:
        """Send a message of the test's choice down a recorder's control connection."""
        with self._lock:
            rec = self._recorders.get(serial)
        data = msg if isinstance(msg, bytes) else msg.pack()
        return bool(rec and rec.send(data))

    # --- serving ----------------------------------------------------------------------------
    def _event(self, event: str, **fields: Any) -> None:
        self.log.write({"event": event, **fields})

    def _serve(self, conn: socket.socket, port: int) -> None:  # noqa: ARG002
        conn.settimeout(self.handshake_timeout)
        try:
            first = recv_message(conn)
        except OSError as e:
            self._event("end", reason=f"no first message: {e}")
            return
        if first is None:
            self._event("end", reason="closed before a full relay message")
            return
        handler = {b"LOGI": self._control, b"CONT": self._client, b"REPT": self._session,
                   b"TEST": self._echo, b"UKDN": self._echo}.get(first.command)
        if handler is None:
            self._event("unknown", command=first.command_text)
            return
        handler(conn, first)

    def _echo(self, conn: socket.socket, msg: CNATMessage | None) -> None:
        while msg is not None:
            self._event(msg.command_text, text24=msg.text24.decode("latin-1"))
            try:
                conn.sendall(msg.pack())
                msg = recv_message(conn)
            except OSError:
                return

    def _control(self, conn: socket.socket, logi: CNATMessage) -> None:
        serial = logi.text24.decode("latin-1")
        rec = Recorder(serial=serial, conn=conn, logi=logi)
        with self._lock:
            old = self._recorders.get(serial)
            self._recorders[serial] = rec
            self._lock.notify_all()
        if old:
            _shutdown(old.conn)
        self._event("LOGI", serial=serial, alias=logi.text40.decode("latin-1"), address=logi.address,
                    port=logi.port, interval=logi.value, flags=logi.flags, raw=logi.pack().hex())
        beat = threading.Thread(target=self._heartbeats, args=(rec,), daemon=True, name="relay-full-hb")
        beat.start()
        conn.settimeout(None)
        try:
            # The recorder only reads on this connection; anything it sends is logged.
            while True:
                msg = recv_message(conn)
                if msg is None:
                    break
                self._event("control-message", serial=serial, command=msg.command_text)
        except OSError:
            pass
        rec.gone.set()
        with self._lock:
            if self._recorders.get(serial) is rec:
                del self._recorders[serial]
            self._lock.notify_all()
        self._event("control-end", serial=serial)
        beat.join(5)

    def _heartbeats(self, rec: Recorder) -> None:
        if self.heartbeat_ms == 0:
            return                                  # a silent relay
        period = (self.heartbeat_ms if self.heartbeat_ms is not None else rec.logi.value or 5000) / 1000.0
        while not rec.gone.wait(period):
            if self._server.stopping.is_set():
                return
            if rec.heartbeats:
                if not rec.send(HEARTBEAT):
                    return
                self._event("HKSD", serial=rec.serial)

    def _session(self, conn: socket.socket, rept: CNATMessage) -> None:
        token = rept.value
        self._event("REPT", token=token, serial=rept.text24.decode("latin-1"))
        with self._lock:
            if token not in self._pending:
                self._event("end", reason=f"REPT with unknown token {token}")
                return
            self._pending[token] = conn
            self._lock.notify_all()
            # The client thread now owns the connection; keep it open until it is done.
            self._lock.wait_for(lambda: token not in self._pending or self._server.stopping.is_set())

    def _client(self, client: socket.socket, cont: CNATMessage) -> None:
        session_id = next(self._ids)
        serial = cont.text40.decode("latin-1")
        with self._lock:
            # A recorder that is still logging on may be waited for a moment.
            self._lock.wait_for(lambda: serial in self._recorders or self._server.stopping.is_set(),
                                self.logon_wait)
            rec = self._recorders.get(serial)
        session: socket.socket | None = None
        token = next(self._tokens)
        if rec is not None:
            with self._lock:
                self._pending[token] = None
            down = CNATMessage(command=b"CONT", value=token, flags=self.session_type)
            down.name = bytes(32)            # relay port 0: the control connection's port
            if rec.send(down.pack()):
                with self._lock:
                    self._lock.wait_for(lambda: self._pending.get(token) is not None
                                        or self._server.stopping.is_set(), self.session_wait)
                    session = self._pending.get(token)
        answer = b"CONA" if session is not None else b"CONN"
        self._event("CONT", session=session_id, serial=serial, port=cont.port, token=token,
                    answer=answer.decode())
        try:
            client.sendall(CNATMessage(command=answer).pack())
            if session is None:
                return
            conr = recv_message(client)
            if conr is None or conr.command != b"CONR":
                self._event("end", session=session_id, reason="expected CONR")
                return
            ip, cport = client.getpeername()[:2]
            conr.set_endpoint40(ip, cport)
            self._event("CONR", session=session_id, port=conr.port, timeout=conr.value, client_ip=ip,
                        client_port=cport)
            session.sendall(conr.pack())
            client.settimeout(None)
            session.settimeout(None)
            self._pipe(client, session, session_id)
        except OSError as e:
            self._event("end", session=session_id, reason=str(e))
        finally:
            with self._lock:
                self._pending.pop(token, None)
                self._lock.notify_all()
            if session is not None:
                _shutdown(session)

    def _pipe(self, client: socket.socket, session: socket.socket, session_id: int) -> None:
        state: dict[str, Any] = {"decryptor": None}
        ready = threading.Event()

        def downstream() -> None:
            pending = b""
            while True:
                try:
                    chunk = session.recv(65536)
                except OSError:
                    chunk = b""
                dec: OrvexDecryption | None = state["decryptor"]
                if dec is None:
                    if not chunk:
                        break
                    try:
                        client.sendall(chunk)
                    except OSError:
                        break
                    continue
                pending += chunk
                out = b""
                while len(pending) >= tunnel.CONTINUOUS_BLOCK:
                    block, pending = pending[:tunnel.CONTINUOUS_BLOCK], pending[tunnel.CONTINUOUS_BLOCK:]
                    out += tunnel.transcode_continuous_block(block, dec)
                if not chunk and pending:
                    out += NATEncrypt(dec.ProcessString(pending))   # the short last block
                    pending = b""
                try:
                    if out:
                        client.sendall(out)
                except OSError:
                    break
                if not chunk:
                    break
            self._event("downstream-end", session=session_id)
            _shutdown(client)
            ready.set()

        down = threading.Thread(target=downstream, daemon=True, name="relay-full-down")
        down.start()
        try:
            while True:
                msg = recv_message(client)      # a read error ends the loop as a close does
                if msg is None:
                    break
                head = msg.pack()       # forwarded as read: every field is kept
                if msg.command == b"SEND":
                    # The payload is streamed as it arrives; judging its length is the recorder's job.
                    self._event("SEND", session=session_id, length=msg.length)
                    session.sendall(head)
                    left = msg.port
                    while left > 0:
                        chunk = client.recv(min(left, 65536))
                        if not chunk:
                            break
                        session.sendall(chunk)
                        left -= len(chunk)
                    if left > 0:
                        break
                elif msg.command == b"RECV":
                    self._event("RECV", session=session_id, length=msg.length, flags=msg.flags)
                    session.sendall(head)
                elif msg.command == b"CERC":
                    self._event("CERC", session=session_id)
                    dec = tunnel.SessionCipher()
                    dec.setup(msg.key)
                    state["decryptor"] = dec.decryptor
                    session.sendall(head)
                    # The recorder reads nothing more in continuous mode; client bytes are dropped.
                    while client.recv(65536):
                        pass
                    break
                else:
                    self._event("forward", session=session_id, command=msg.command_text)
                    session.sendall(head)
        except OSError:
            pass
        _shutdown(session)
        ready.wait(10)
        down.join(5)
        self._event("end", session=session_id, reason="tunnel closed")


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated relay server, recorder and client halves (loopback only).")
    ap.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free port")
    ap.add_argument("--log", help="append one JSON line per relay event to this file")
    ap.add_argument("--heartbeat-ms", type=int,
                    help="heartbeat period (default: the recorder's interval; 0: no heartbeats)")
    ap.add_argument("--logon-wait", type=float, default=0.0,
                    help="seconds a client's CONT waits for its recorder to log on (default: none)")
    ap.add_argument("--session-type", type=int, default=1, help="field 20 of the relay's CONT (0: not TCP)")
    ap.add_argument("--session-wait", type=float, default=10.0,
                    help="seconds to wait for the recorder's session connection")
    args = ap.parse_args(argv)
    try:
        sim = RelayFullSim(args.port, args.log, args.heartbeat_ms, args.session_wait)
    except (OSError, ValueError) as e:
        print(f"relay_full_sim: {e}", file=sys.stderr)
        return 2
    sim.session_type = args.session_type
    sim.logon_wait = args.logon_wait
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
