"""The fixed 72-byte relay message. Integers little-endian; an IPv4 address is a u32 whose most
significant byte is the first octet."""
from __future__ import annotations

import ipaddress
import socket
import struct
from dataclasses import dataclass

from .loopback import recv_exact

SIZE = 72
_LAYOUT = struct.Struct("<4s4sIIII16s32s")
assert _LAYOUT.size == SIZE

URGENT_OR_POLL = 0x80000000   # field 20, bit 31
SUBSTITUTE_MASK = 0x3         # field 20, bits 0-1


def ip_to_u32(text: str) -> int:
    return int(ipaddress.IPv4Address(text))


def u32_to_ip(value: int) -> str:
    return str(ipaddress.IPv4Address(value & 0xFFFFFFFF))


def cstr(raw: bytes) -> bytes:
    nul = raw.find(b"\0")
    return raw if nul < 0 else raw[:nul]


@dataclass
class CNATMessage:
    command: bytes = b"UKDN"
    address: int = 0          # 8
    port: int = 0             # 12: port or length
    value: int = 0            # 16: interval, token, time-out or 1
    flags: int = 0            # 20: flags or session type
    key: bytes = bytes(16)    # 24: serial text or session key wire form
    name: bytes = bytes(32)   # 40: name text, or IPv4 u32 + u16 port, or u16 relay port
    magic: bytes = b"HHHH"    # 0: not checked by readers

    def pack(self) -> bytes:
        if len(self.command) != 4:
            raise ValueError("relay command must be 4 bytes")
        if len(self.key) > 16 or len(self.name) > 32:
            raise ValueError("relay message text field too long")
        return _LAYOUT.pack(self.magic, self.command, self.address & 0xFFFFFFFF, self.port & 0xFFFFFFFF,
                            self.value & 0xFFFFFFFF, self.flags & 0xFFFFFFFF,
                            self.key.ljust(16, b"\0"), self.name.ljust(32, b"\0"))

    @classmethod
    def unpack(cls, data: bytes) -> "CNATMessage":
        if len(data) != SIZE:
            raise ValueError(f"relay message must be {SIZE} bytes, got {len(data)}")
        magic, command, address, port, value, flags, key, name = _LAYOUT.unpack(data)
        return cls(command=command, address=address, port=port, value=value, flags=flags,
                   key=key, name=name, magic=magic)

    # Field 24 / 40 as text (NUL-padded; a full field has no NUL).
    def set_text24(self, text: bytes) -> "CNATMessage":
        self.key = bytes(text)[:16].ljust(16, b"\0")
        return self

    def set_text40(self, text: bytes) -> "CNATMessage":
        self.name = bytes(text)[:31].ljust(32, b"\0")   # keep the terminating NUL
        return self

    @property
    def text24(self) -> bytes:
        return cstr(self.key)

    @property
    def text40(self) -> bytes:
        return cstr(self.name)

    # Field 40 as an endpoint (u32 IPv4 at 40, u16 port at 44).
    def set_endpoint40(self, ip: str, port: int) -> "CNATMessage":
        self.name = struct.pack("<IH", ip_to_u32(ip), port).ljust(32, b"\0")
        return self

    @property
    def endpoint40(self) -> tuple[str, int]:
        ip, port = struct.unpack_from("<IH", self.name)
        return u32_to_ip(ip), port

    @property
    def port40(self) -> int:
        return struct.unpack_from("<H", self.name)[0]

    @property
    def length(self) -> int:
        """Field 12 as the signed length of "SEND"/"RECV" (below 1 asks for a stream)."""
        return self.port - (1 << 32) if self.port >= 1 << 31 else self.port

    @property
    def command_text(self) -> str:
        return self.command.decode("latin-1")


def recv_message(sock: socket.socket) -> CNATMessage | None:
    """Exactly 72 bytes, or None when the peer closes first (a partial message is discarded)."""
    data = recv_exact(sock, SIZE)
    return CNATMessage.unpack(data) if len(data) == SIZE else None
