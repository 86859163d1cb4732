"""Byte substitution tables shared with the C++ side, read from its own definition file.

The values live in one place only (src/common/crypto/SubstitutionTables.def); this module parses
that file so the Python peers can never drift from the C++ build.
"""
from __future__ import annotations

import os
import re
from functools import lru_cache
from pathlib import Path

TABLE_NAMES = ("SessionEncrypt", "SessionDecrypt", "RelayEncrypt", "RelayDecrypt")

_DEFAULT_PATH = Path(__file__).resolve().parents[2] / "src" / "common" / "crypto" / "SubstitutionTables.def"
_TABLE_RE = re.compile(r"SUBSTITUTION_TABLE\(\s*(\w+)\s*,(.*?)\)", re.S)
_BYTE_RE = re.compile(r"0[xX]([0-9A-Fa-f]{1,2})\b")


class TableError(ValueError):
    """The definition file is missing a table or holds one that is not a valid pair."""


def _strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def parse_tables(text: str) -> dict[str, bytes]:
    tables: dict[str, bytes] = {}
    for name, body in _TABLE_RE.findall(_strip_comments(text)):
        values = [int(v, 16) for v in _BYTE_RE.findall(body)]
        if len(values) != 256:
            raise TableError(f"table {name} has {len(values)} entries, expected 256")
        if name in tables:
            raise TableError(f"table {name} defined twice")
        tables[name] = bytes(values)
    for name in TABLE_NAMES:
        if name not in tables:
            raise TableError(f"table {name} missing")
    for enc, dec in (("SessionEncrypt", "SessionDecrypt"), ("RelayEncrypt", "RelayDecrypt")):
        e, d = tables[enc], tables[dec]
        if sorted(e) != list(range(256)):
            raise TableError(f"table {enc} is not a permutation")
        if any(d[e[i]] != i for i in range(256)):
            raise TableError(f"table {dec} is not the inverse of {enc}")
    return tables


def tables_path() -> Path:
    override = os.environ.get("ORVEX_SUBSTITUTION_TABLES")
    return Path(override) if override else _DEFAULT_PATH


@lru_cache(maxsize=None)
def load_tables(path: str | None = None) -> dict[str, bytes]:
    p = Path(path) if path else tables_path()
    return parse_tables(p.read_text(encoding="ascii"))


def table(name: str) -> bytes:
    return load_tables()[name]


def NATEncrypt(data: bytes) -> bytes:
    """Relay substitution, outbound: every byte through the relay encrypt table."""
    return bytes(data).translate(table("RelayEncrypt"))


def NATDecrypt(data: bytes) -> bytes:
    """Relay substitution, inbound: every byte through the relay decrypt table."""
    return bytes(data).translate(table("RelayDecrypt"))
