"""Client side of a relay tunnel, as a peer that reaches a recorder through the relay speaks
it: "CONT" (wanted port at 12, target serial at 40), then on "CONA" the same message sent back
as "CONR" (port at 12, time-out at 16); then per-transfer "SEND"/"RECV" messages with the
session key's wire form at 24, or one "CERC" for continuous mode."""
from __future__ import annotations

import os
import socket

from . import nat_message as nm
from . import tunnel
from .loopback import read_exact
from .nat_message import CNATMessage, recv_message
from .substitution import NATDecrypt, NATEncrypt


class TunnelRefused(ConnectionError):
    """The relay answered "CONN"."""


class TunnelClient:
    def __init__(self, relay_port: int, serial: str, port: int, timeout_ms: int = 30000,
                 key: bytes | None = None, relay_host: str = "127.0.0.1", io_timeout: float = 10.0) -> None:
        self.relay = (relay_host, relay_port)
        self.serial = serial.encode("latin-1")
        self.port = port
        self.timeout_ms = timeout_ms
        self.cipher = tunnel.SessionCipher()
        self.set_key(key or os.urandom(16))
        self.io_timeout = io_timeout
        self.sock: socket.socket | None = None
        self.continuous = False

    def set_key(self, plain_key: bytes) -> None:
        self.key = bytes(plain_key)
        self.key_wire = tunnel.key_wire_form(self.key)
        self.cipher.setup(self.key_wire)

    def connect(self) -> None:
        self.sock = socket.create_connection(self.relay, timeout=self.io_timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        cont = CNATMessage(command=b"CONT", port=self.port).set_text40(self.serial)
        self.sock.sendall(cont.pack())
        reply = recv_message(self.sock)
        if reply is None:
            raise ConnectionError("relay closed during the handshake")
        if reply.command == b"CONN":
            raise TunnelRefused("relay refused the tunnel")
        if reply.command != b"CONA":
            raise ConnectionError(f"unexpected relay answer {reply.command!r}")
        reply.command, reply.port, reply.value = b"CONR", self.port, self.timeout_ms
        self.sock.sendall(reply.pack())

    def _message(self, command: bytes, length: int = 0, flags: int = 0) -> bytes:
        return CNATMessage(command=command, port=length, value=1, flags=flags, key=self.key_wire).pack()

    def send(self, data: bytes, substitute: int = 0) -> None:
        out = self.cipher.encipher(data)
        if substitute & nm.SUBSTITUTE_MASK:
            out = NATEncrypt(out)
        self.sock.sendall(self._message(b"SEND", len(data), substitute) + out)

    def receive(self, n: int, poll: bool = False, substitute: int = 0) -> bytes:
        flags = substitute | (nm.URGENT_OR_POLL if poll else 0)
        self.sock.sendall(self._message(b"RECV", n, flags))
        data = read_exact(self.sock, n)
        if substitute & nm.SUBSTITUTE_MASK:
            data = NATDecrypt(data)
        return self.cipher.decipher(data)

    def start_continuous(self) -> None:
        self.sock.sendall(self._message(b"CERC"))
        self.continuous = True

    def send_continuous(self, data: bytes) -> None:
        self.sock.sendall(data)

    def close(self) -> None:
        if self.sock:
            self.sock.close()
            self.sock = None

    def __enter__(self) -> "TunnelClient":
        self.connect()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
