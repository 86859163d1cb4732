"""Record message: a small table as text. Record 0 holds the field names, records 1..n the
values; fields are separated by 0x04 and every record the writer produces ends with 0x05.
There is no escaping: 0x04/0x05 inside a value become spaces.

Byte strings are used throughout (values are arbitrary 8-bit text). On the wire the text
travels without its terminating NUL; a reader stops at the first NUL it meets.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Iterable, Mapping, Sequence

from . import ccrypto
from .commands import CommandString

FIELD_SEP = b"\x04"
RECORD_END = b"\x05"


def _b(value: object) -> bytes:
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, bool):
        return b"1" if value else b"0"
    if isinstance(value, int):
        return b"%d" % value
    # latin-1 keeps every byte value representable in JSON strings and back
    return str(value).encode("latin-1")


def _clean(value: bytes) -> bytes:
    return value.replace(FIELD_SEP, b" ").replace(RECORD_END, b" ")


class CFastRequest:
    """Writer. Columns keep the order (and spelling) of their first use; rows may be sparse."""

    def __init__(self) -> None:
        self._columns: list[bytes] = []
        self._column_index: dict[bytes, int] = {}
        self._next_row: list[int] = []       # per column: last row it received
        self._rows: dict[int, dict[int, bytes]] = {}
        self._current_row = 0
        self._row_count = 0
        self.encrypt = False

    def _clear(self) -> None:
        encrypt = self.encrypt
        self.__init__()
        self.encrypt = encrypt

    def ServerCommand(self, number: int) -> "CFastRequest":
        self._clear()
        return self.AddParam("Command", CommandString(number))

    def Command(self, name: str) -> "CFastRequest":
        """Like ServerCommand, by name (replies and tests may use names outside the table)."""
        self._clear()
        return self.AddParam("Command", name)

    def NewRow(self) -> "CFastRequest":
        self._row_count += 1
        self._current_row = self._row_count
        return self

    def AddParam(self, name: object, value: object) -> "CFastRequest":
        key = _b(name)
        col = self._column_index.get(key)
        if col is None:
            col = len(self._columns)
            self._columns.append(key)
            self._column_index[key] = col
            self._next_row.append(0)
        if self._current_row:
            row = self._current_row
        else:
            row = self._next_row[col] + 1
        self._next_row[col] = row
        self._row_count = max(self._row_count, row)
        self._rows.setdefault(row, {})[col] = _clean(_b(value))
        return self

    def Data(self) -> bytes:
        """The text without its NUL; encrypted ("QRTB640") when the encrypt flag is set."""
        out = [FIELD_SEP.join(self._columns), RECORD_END]
        for row in range(1, self._row_count + 1):
            values = self._rows.get(row)
            if not values:
                continue
            last = max(values)
            out.append(FIELD_SEP.join(values.get(c, b"") for c in range(last + 1)))
            out.append(RECORD_END)
        text = b"".join(out)
        return ccrypto.Encrypt(text) if self.encrypt else text


def build_message(names: Sequence[object], rows: Iterable[Mapping[object, object]] = (),
                  encrypt: bool = False) -> bytes:
    """Text of a message with the given column order and sparse rows (name -> value)."""
    req = CFastRequest()
    order = [_b(n) for n in names]
    for n in order:
        req._column_index[n] = len(req._columns)
        req._columns.append(n)
        req._next_row.append(0)
    for row in rows:
        req.NewRow()
        for k, v in row.items():
            req.AddParam(k, v)
    req.encrypt = encrypt
    return req.Data()


def build_records(records: Sequence[Sequence[object]], encrypt: bool = False) -> bytes:
    """Text of exactly the given records (record 0 = names), each ended by 0x05."""
    text = b"".join(FIELD_SEP.join(_clean(_b(v)) for v in rec) + RECORD_END for rec in records)
    return ccrypto.Encrypt(text) if encrypt else text


@dataclass
class RecordMessage:
    """A parsed message: names (record 0) and value records, plus whether it came encrypted."""
    records: list[list[bytes]] = field(default_factory=list)
    was_encrypted: bool = False
    column_count: int = 0

    @property
    def names(self) -> list[bytes]:
        return self.records[0] if self.records else []

    @property
    def values(self) -> list[list[bytes]]:
        return self.records[1:]

    def GetRecordCount(self) -> int:
        return max(len(self.records) - 1, 0)

    def GetColumnCount(self) -> int:
        return self.column_count

    def _column(self, name: object) -> int | None:
        want = _b(name).lower()
        for i, n in enumerate(self.names):
            if n.lower() == want:
                return i
        return None

    def get(self, name: object, record: int = 0, default: bytes | None = None) -> bytes | None:
        """Value of a field (case-insensitive name) in value record `record` (0-based)."""
        col = self._column(name)
        if col is None or not 0 <= record < self.GetRecordCount():
            return default
        row = self.values[record]
        return row[col] if col < len(row) else b""

    def row_dicts(self) -> list[dict[str, str]]:
        """Each value record as {name: value}, names and values as latin-1 text."""
        out = []
        for row in self.values:
            d: dict[str, str] = {}
            for i, n in enumerate(self.names):
                key = n.decode("latin-1")
                if key not in d:
                    d[key] = (row[i] if i < len(row) else b"").decode("latin-1")
            out.append(d)
        return out


def parse(data: bytes) -> RecordMessage:
    """Reader: stops at the first NUL, decrypts a "QRTB640" text, splits records and fields."""
    text = bytes(data)
    nul = text.find(b"\0")
    if nul >= 0:
        text = text[:nul]
    encrypted = ccrypto.is_encrypted_record(text)
    if encrypted:
        text = ccrypto.Decrypt(text)
    parts = text.split(RECORD_END)
    if parts and parts[-1] == b"":
        parts.pop()                     # terminated last record
    records = [p.split(FIELD_SEP) for p in parts]
    # one column per separator, plus one when the record's last field is non-empty
    columns = max((len(r) - 1 + (1 if r[-1] else 0) for r in records), default=0)
    return RecordMessage(records=records, was_encrypted=encrypted, column_count=columns)


def command_of(msg: RecordMessage) -> str | None:
    value = msg.get("Command")
    return None if value is None else value.decode("latin-1")
