"""Relay tunnel payload rules shared by the simulated relay and the test client.

Per-transfer mode: every "SEND"/"RECV" relay message carries the session key's wire form
(plain key through the relay encrypt table) at offset 24; payloads are enciphered with the
session cipher, and additionally relay-substituted when bits 0-1 of field 20 are non-zero
(substitution outermost).

Continuous mode ("CERC"): the recorder side sends 512-byte blocks of session-cipher text
(whole AES blocks, so no tail substitution); the client side sees relay substitution only.
The relay bridges the two: decipher each block, substitute every byte.
"""
from __future__ import annotations

from .nat_message import SUBSTITUTE_MASK
from .session_cipher import KEY_LENGTH, OrvexDecryption, OrvexEncryption
from .substitution import NATDecrypt, NATEncrypt

CONTINUOUS_BLOCK = 512
CHUNK_STREAM = 1024                      # "RECV" with length below 1: chunks of up to this size
EMPTY_FRAME = b"[[0000000000]]"          # answer to a poll when the local side has nothing
DEFAULT_LOCAL_TIMEOUT_MS = 30000


def key_wire_form(plain_key: bytes) -> bytes:
    if len(plain_key) != KEY_LENGTH:
        raise ValueError("session key must be 16 bytes")
    return NATEncrypt(plain_key)


def key_from_wire(wire: bytes) -> bytes:
    if len(wire) != KEY_LENGTH:
        raise ValueError("session key wire form must be 16 bytes")
    return NATDecrypt(wire)


def substitution_selected(flags: int) -> bool:
    return bool(flags & SUBSTITUTE_MASK)


def local_timeout_ms(requested: int) -> int:
    """The time-out a session uses on its local connection for a "CONR" time-out field."""
    return requested if 1000 <= requested <= 1799999 else DEFAULT_LOCAL_TIMEOUT_MS


class SessionCipher:
    """The cipher pair of one tunnel session, rebuilt only when the key wire form changes."""

    def __init__(self) -> None:
        self.wire: bytes | None = None
        self.plain: bytes | None = None
        self.encryptor: OrvexEncryption | None = None
        self.decryptor: OrvexDecryption | None = None
        self.rebuilds = 0

    def setup(self, wire: bytes) -> None:
        wire = bytes(wire)
        if self.encryptor is not None and wire == self.wire:
            return
        self.wire = wire
        self.plain = key_from_wire(wire)
        self.encryptor = OrvexEncryption(self.plain)
        self.decryptor = OrvexDecryption(self.plain)
        self.rebuilds += 1

    def encipher(self, data: bytes) -> bytes:
        assert self.encryptor is not None, "no session key yet"
        return self.encryptor.ProcessString(data)

    def decipher(self, data: bytes) -> bytes:
        assert self.decryptor is not None, "no session key yet"
        return self.decryptor.ProcessString(data)


def transcode_continuous_block(block: bytes, decryptor: OrvexDecryption) -> bytes:
    """Recorder-side continuous block -> the bytes the client side receives."""
    if len(block) != CONTINUOUS_BLOCK:
        raise ValueError(f"continuous blocks are {CONTINUOUS_BLOCK} bytes, got {len(block)}")
    return NATEncrypt(decryptor.ProcessString(block))
