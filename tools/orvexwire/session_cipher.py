"""Tunnel session cipher: AES-128 on each whole 16-byte block (no chaining), the tail bytes
(length mod 16) through a byte substitution table. Output length always equals input length."""
from __future__ import annotations

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from .substitution import table

BLOCK = 16
KEY_LENGTH = 16


def _aes_ecb(key: bytes):
    if len(key) != KEY_LENGTH:
        raise ValueError(f"session key must be {KEY_LENGTH} bytes, got {len(key)}")
    return Cipher(algorithms.AES(bytes(key)), modes.ECB())


class OrvexEncryption:
    def __init__(self, key: bytes) -> None:
        self._aes = _aes_ecb(key)
        self._tail = table("SessionEncrypt")

    def ProcessString(self, data: bytes) -> bytes:
        data = bytes(data)
        whole = len(data) - len(data) % BLOCK
        enc = self._aes.encryptor()
        head = enc.update(data[:whole]) + enc.finalize() if whole else b""
        return head + data[whole:].translate(self._tail)


class OrvexDecryption:
    def __init__(self, key: bytes) -> None:
        self._aes = _aes_ecb(key)
        self._tail = table("SessionDecrypt")

    def ProcessString(self, data: bytes) -> bytes:
        data = bytes(data)
        whole = len(data) - len(data) % BLOCK
        dec = self._aes.decryptor()
        head = dec.update(data[:whole]) + dec.finalize() if whole else b""
        return head + data[whole:].translate(self._tail)


def aes_block_encrypt(key: bytes, block: bytes) -> bytes:
    """One raw AES-128 block (for known-answer checks)."""
    if len(block) != BLOCK:
        raise ValueError("AES block must be 16 bytes")
    enc = _aes_ecb(key).encryptor()
    return enc.update(bytes(block)) + enc.finalize()
