#!/usr/bin/python3
"""Simulated relay, client-facing half: accepts a client's "CONT", answers "CONA" when the
target serial is known (else "CONN"), takes the client's "CONR", and carries the tunnel's
"SEND"/"RECV"/"CERC" traffic to a local target on 127.0.0.1, playing the recorder's session
for it. In continuous mode the relay transcodes the recorder side's 512-byte session-cipher
blocks into the client side's substituted bytes. "TEST" and "UKDN" messages are echoed.

Command line:
    relay_sim.py [--port N] [--target SERIAL=PORT]... [--log FILE]
PORT may be "*": connect to whatever port the client's "CONR" asks for. SERIAL:WANTED=PORT
maps only requests for port WANTED. Prints "READY <port>" and runs until SIGTERM.
"""
from __future__ import annotations

import argparse
import select
import socket
import sys
import threading
from typing import Any, Callable, Iterable, Mapping

from orvexwire import nat_message as nm
from orvexwire import tunnel
from orvexwire.loopback import LOOPBACK, EventLog, LoopbackServer, SimulatedPeer, read_exact, run_cli
from orvexwire.nat_message import CNATMessage, recv_message
from orvexwire.substitution import NATDecrypt, NATEncrypt

ANY_PORT = "*"
LOG_DATA_LIMIT = 1024     # payload bytes copied into a log line
MAX_TRANSFER = 64 * 1024 * 1024   # a larger "SEND"/"RECV" length is refused, not allocated


class TunnelEnded(Exception):
    """The session is over; the reason goes to the log."""


def _recv_exact(sock: socket.socket, n: int) -> bytes:
    try:
        return read_exact(sock, n)
    except OSError as e:          # the peer closing early (PeerClosed) included
        raise TunnelEnded(f"read failed: {e}") from e


def _send(sock: socket.socket, data: bytes) -> None:
    try:
        sock.sendall(data)
    except OSError as e:
        raise TunnelEnded(f"send failed: {e}") from e


class RecorderSessionEmulation:
    """What the recorder's tunnel session does with the relayed messages: owns the connection
    to the local port and produces the bytes the recorder would send back to the relay."""

    def __init__(self, port: int, timeout_ms: int) -> None:
        self.port = port
        self.timeout_ms = tunnel.local_timeout_ms(timeout_ms)
        self.cipher = tunnel.SessionCipher()
        self.local: socket.socket | None = None

    def connect(self) -> None:
        try:
            self.local = socket.create_connection((LOOPBACK, self.port), timeout=self.timeout_ms / 1000.0)
        except OSError as e:
            raise TunnelEnded(f"local port {self.port} unreachable: {e}") from e
        self.local.settimeout(self.timeout_ms / 1000.0)
        self.local.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self) -> None:
        if self.local:
            self.local.close()
            self.local = None

    def send(self, msg: CNATMessage, payload: bytes) -> bytes:
        """"SEND": the plain bytes of a relayed payload (they go to the local port by write())."""
        self.cipher.setup(msg.key)
        if tunnel.substitution_selected(msg.flags):
            payload = NATDecrypt(payload)
        return self.cipher.decipher(payload)

    def write(self, plain: bytes) -> None:
        _send(self.local, plain)

    def has_local_data(self) -> bool:
        ready, _, _ = select.select([self.local], [], [], 0)
        return bool(ready)

    def recv_mode(self, msg: CNATMessage) -> str:
        """How a "RECV" is answered: a poll with nothing waiting gets an empty frame; else a
        length of at least 1 gets exactly that many bytes, a smaller one a plain stream."""
        self.cipher.setup(msg.key)
        if msg.flags & nm.URGENT_OR_POLL and not self.has_local_data():
            return "empty-frame"
        return "data" if msg.length >= 1 else "stream"

    def recv(self, msg: CNATMessage, mode: str) -> Iterable[bytes]:
        """The bytes for the relay, as the recorder sends them back for a "RECV"."""
        sub = tunnel.substitution_selected(msg.flags)
        if mode == "stream":
            # not enciphered; goes on until the local side closes or fails
            self.local.settimeout(None)
            while True:
                try:
                    chunk = self.local.recv(tunnel.CHUNK_STREAM)
                except OSError as e:
                    raise TunnelEnded(f"local read failed: {e}") from e
                if not chunk:
                    raise TunnelEnded("local port closed")
                yield NATEncrypt(chunk) if sub else chunk
        plain = tunnel.EMPTY_FRAME if mode == "empty-frame" else _recv_exact(self.local, msg.length)
        out = self.cipher.encipher(plain)
        yield NATEncrypt(out) if sub else out

    def continuous_blocks(self, msg: CNATMessage) -> Iterable[bytes]:
        """"CERC": exactly 512 local bytes at a time, enciphered; a short last block is dropped."""
        self.cipher.setup(msg.key)
        self.local.settimeout(None)
        while True:
            yield self.cipher.encipher(_recv_exact(self.local, tunnel.CONTINUOUS_BLOCK))


def parse_target(text: str) -> tuple[str, int | None, int | str]:
    """"SERIAL=PORT", "SERIAL:WANTED=PORT", PORT may be "*"."""
    key, sep, value = text.rpartition("=")
    if not sep or not key:
        raise ValueError(f"target {text!r}: expected SERIAL=PORT")
    serial, colon, wanted = key.partition(":")
    port: int | str = value if value == ANY_PORT else int(value)
    return serial, (int(wanted) if colon else None), port


class RelaySim(SimulatedPeer):
    def __init__(self, port: int = 0, targets: Mapping[str, int | str] | Iterable[str] = (),
                 log_path: str | None = None, handshake_timeout: float = 30.0) -> None:
        self._targets: dict[tuple[str, int | None], int | str] = {}
        items = targets.items() if isinstance(targets, Mapping) else (
            ((s if w is None else f"{s}:{w}"), p) for s, w, p in map(parse_target, targets))
        for key, value in items:
            serial, w, p = parse_target(f"{key}={value}")
            self._targets[(serial, w)] = p
        self.handshake_timeout = handshake_timeout
        self.log = EventLog(log_path)
        self._ids = iter(range(1, 1 << 62))
        self._id_lock = threading.Lock()
        self.first_message: dict[bytes, Callable[[socket.socket, CNATMessage, int], None]] = {
            b"CONT": self._tunnel, b"TEST": self._echo, b"UKDN": self._echo,
        }
        self._server = LoopbackServer([port], self._serve, name="relay-sim")
        self.port = self._server.ports[0]
        self.ports = self._server.ports

    def lookup(self, serial: str, wanted: int) -> int | str | None:
        return self._targets.get((serial, wanted), self._targets.get((serial, None)))

    def _event(self, session: int, event: str, **fields: Any) -> None:
        self.log.write({"session": session, "event": event, **fields})

    def _serve(self, conn: socket.socket, port: int) -> None:  # noqa: ARG002
        with self._id_lock:
            session = next(self._ids)
        conn.settimeout(self.handshake_timeout)
        try:
            first = recv_message(conn)
        except OSError as e:
            self._event(session, "end", reason=f"no first message: {e}")
            return
        if first is None:
            self._event(session, "end", reason="closed before a full relay message")
            return
        handler = self.first_message.get(first.command)
        if handler is None:
            self._event(session, "unknown", command=first.command_text)
            return
        handler(conn, first, session)

    def _echo(self, conn: socket.socket, msg: CNATMessage, session: int) -> None:
        while msg is not None:
            self._event(session, msg.command_text, text24=msg.text24.decode("latin-1"))
            try:
                conn.sendall(msg.pack())
                msg = recv_message(conn)
            except OSError:
                return

    def _tunnel(self, client: socket.socket, cont: CNATMessage, session: int) -> None:
        serial = cont.text40.decode("latin-1")
        target = self.lookup(serial, cont.port)
        answer = b"CONN" if target is None else b"CONA"
        self._event(session, "CONT", serial=serial, port=cont.port, answer=answer.decode(),
                    target=target)
        try:
            client.sendall(CNATMessage(command=answer).pack())
            if target is None:
                return
            conr = recv_message(client)
        except OSError as e:
            self._event(session, "end", reason=f"handshake failed: {e}")
            return
        if conr is None or conr.command != b"CONR":
            self._event(session, "end", reason="expected CONR",
                        command=None if conr is None else conr.command_text)
            return
        local_port = conr.port if target == ANY_PORT else int(target)
        recorder = RecorderSessionEmulation(local_port, conr.value)
        self._event(session, "CONR", port=conr.port, timeout=conr.value,
                    local_port=local_port, local_timeout_ms=recorder.timeout_ms)
        client.settimeout(None)
        try:
            recorder.connect()
            self._server.track(recorder.local)
            self._event(session, "connected", local_port=local_port)
            self._relay(client, recorder, session)
        except TunnelEnded as e:
            self._event(session, "end", reason=str(e))
        finally:
            if recorder.local:
                self._server.untrack(recorder.local)
            recorder.close()

    def _key_fields(self, msg: CNATMessage) -> dict[str, Any]:
        return {"key_wire": msg.key.hex(), "key": tunnel.key_from_wire(msg.key).hex(), "flags": msg.flags,
                "value": msg.value}

    def _relay(self, client: socket.socket, recorder: RecorderSessionEmulation, session: int) -> None:
        while True:
            try:
                msg = recv_message(client)
            except OSError as e:
                raise TunnelEnded(f"client read failed: {e}") from e
            if msg is None:
                raise TunnelEnded("client closed")
            if msg.command in (b"SEND", b"RECV") and msg.length > MAX_TRANSFER:
                raise TunnelEnded(f"{msg.command_text} length {msg.length} too large")
            if msg.command == b"SEND":
                if msg.length < 0:
                    raise TunnelEnded(f"SEND length {msg.length} is negative")
                payload = _recv_exact(client, msg.length)
                plain = recorder.send(msg, payload)
                self._event(session, "SEND", length=msg.length, data=plain[:LOG_DATA_LIMIT].decode("latin-1"),
                            **self._key_fields(msg))
                recorder.write(plain)
            elif msg.command == b"RECV":
                mode = recorder.recv_mode(msg)
                self._event(session, "RECV", length=msg.length, poll=bool(msg.flags & nm.URGENT_OR_POLL),
                            answer=mode, **self._key_fields(msg))
                for piece in recorder.recv(msg, mode):
                    _send(client, piece)
            elif msg.command == b"CERC":
                self._event(session, "CERC", **self._key_fields(msg))
                self._continuous(client, recorder, msg, session)
                return
            else:
                raise TunnelEnded(f"unexpected relay command {msg.command_text!r}")

    def _continuous(self, client: socket.socket, recorder: RecorderSessionEmulation, cerc: CNATMessage,
                    session: int) -> None:
        relay_side = tunnel.SessionCipher()      # the relay's own copy of the key
        relay_side.setup(cerc.key)
        def upstream() -> None:
            # In continuous mode the recorder only reads its local port and writes to the relay:
            # whatever the client sends is read and dropped, never passed on.
            total = 0
            try:
                while True:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    total += len(chunk)
            except OSError:
                pass
            self._event(session, "upstream-ignored", bytes=total)

        up = threading.Thread(target=upstream, name="relay-sim-up", daemon=True)
        up.start()
        blocks = 0
        try:
            for block in recorder.continuous_blocks(cerc):
                _send(client, tunnel.transcode_continuous_block(block, relay_side.decryptor))
                blocks += 1
        except TunnelEnded as e:
            self._event(session, "end", reason=str(e), blocks=blocks)
        finally:
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            up.join(5)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated relay, client-facing half (loopback only).")
    ap.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free port")
    ap.add_argument("--target", action="append", default=[],
                    help="SERIAL=PORT or SERIAL:WANTED=PORT (PORT may be *), repeatable")
    ap.add_argument("--log", help="append one JSON line per relay event to this file")
    args = ap.parse_args(argv)
    try:
        sim = RelaySim(args.port, args.target, args.log)
    except (OSError, ValueError) as e:
        print(f"relay_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli(sim.ports, sim.stop)


if __name__ == "__main__":
    sys.exit(main())
