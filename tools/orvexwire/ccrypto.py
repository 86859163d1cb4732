"""Tagged text cipher of record messages and settings: RC4 keyed by the MD5 of a pass phrase.

Cipher text is a 7-character tag followed by a body whose form the tag names.
"""
from __future__ import annotations

import base64
import binascii
import hashlib

ENCRYPT_B64_V0 = b"QRTB640"  # RC4 bytes in Base64
ENCRYPT_V4 = b"KHCYNS5"      # RC4 bytes as upper-case hex
ENCRYPT_ST = b"QRTHEXT"      # plain text as upper-case hex, no cipher
ENCRYPT_V3 = b"QRT-HEX"      # older: RC4 bytes as hex
ENCRYPT_V2 = b"QRTTECH"      # older: raw RC4 bytes
ENCRYPT_HASH = b"ZUD-EZORI"  # the fixed pass phrase
ENCRYPT_HEADER_LEN = 7


def md5(data: bytes) -> bytes:
    return hashlib.md5(data, usedforsecurity=False).digest()


def rc4(key: bytes, data: bytes) -> bytes:
    if not key:
        raise ValueError("RC4 needs a non-empty key")
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, b in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[n] = b ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


_MIME_SKIP = bytes(range(7, 14)) + b" "


def b64encode(data: bytes) -> bytes:
    return base64.b64encode(data)


def b64decode(text: bytes) -> bytes:
    """Standard alphabet; whitespace is skipped and missing '=' padding is tolerated."""
    cleaned = bytes(text).translate(None, _MIME_SKIP)
    cleaned += b"=" * (-len(cleaned) % 4)
    return base64.b64decode(cleaned, validate=True)


def _cstring(data: bytes) -> bytes:
    nul = data.find(b"\0")
    return data if nul < 0 else data[:nul]


def _hex2data(hex_text: bytes) -> bytes:
    """Upper-case hex only; any other character is a zero nibble; an odd last character is ignored."""
    def nibble(c: int) -> int:
        if 0x30 <= c <= 0x39:
            return c - 0x30
        if 0x41 <= c <= 0x46:
            return c - 0x41 + 10
        return 0
    return bytes(nibble(hex_text[2 * i]) * 16 + nibble(hex_text[2 * i + 1]) for i in range(len(hex_text) // 2))


def Encrypt(text: bytes, key: bytes = ENCRYPT_HASH, use_base64: bool = True) -> bytes:
    cipher = rc4(md5(key), bytes(text))
    if use_base64:
        return ENCRYPT_B64_V0 + b64encode(cipher)
    return ENCRYPT_V4 + binascii.hexlify(cipher).upper()


def Decrypt(text: bytes, key: bytes = ENCRYPT_HASH) -> bytes:
    """Plain text of a tagged cipher text, cut at its first zero byte."""
    text = bytes(text)
    if len(text) <= 6:
        cipher = text
    else:
        tag, body = text[:ENCRYPT_HEADER_LEN], text[ENCRYPT_HEADER_LEN:]
        cipher = b""
        if tag == ENCRYPT_B64_V0:
            try:
                cipher = b64decode(body)
            except (binascii.Error, ValueError):
                cipher = b""
        elif tag in (ENCRYPT_V4, ENCRYPT_V3):
            cipher = _hex2data(body)
        elif tag == ENCRYPT_ST:
            plain = _cstring(_hex2data(body))
            if plain:
                return plain
        if not cipher:
            cipher = body
    return _cstring(rc4(md5(key), cipher))


def is_encrypted_record(text: bytes) -> bool:
    return bytes(text[:ENCRYPT_HEADER_LEN]) == ENCRYPT_B64_V0
