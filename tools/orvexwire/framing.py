"""Record message framing: "[[%010d]]" (14 bytes) then the body; optionally a
"CompressedRequest" header message followed directly by the zlib stream of the real text."""
from __future__ import annotations

import re
import socket
import zlib
from dataclasses import dataclass, field

from . import record_message as rm
from .commands import COMPRESSED_REQUEST, CommandString

HEADER_LENGTH = 14
KEEPALIVE = b"$KEEPALIVE$\0"   # 12 bytes, dropped when it is the whole first chunk of a read
MAX_BODY = 64 * 1024 * 1024    # refuse absurd lengths instead of allocating them

_HEADER_RE = re.compile(rb"\[\[([0-9]{1,10})\]\]")


class FrameError(Exception):
    """A frame that cannot be read: short, malformed, or its peer went away."""


def frame_header(length: int) -> bytes:
    return b"[[%010d]]" % length


def compressed_header_message(uncompressed_length: int, compressed_length: int) -> bytes:
    req = rm.CFastRequest().ServerCommand(COMPRESSED_REQUEST)
    req.AddParam("UncompressedLength", uncompressed_length)
    req.AddParam("CompressedLength", compressed_length)
    return req.Data()


def PrepareRequest(text: bytes, level: int = 0, uncompressed_length: int | None = None) -> bytes:
    """The whole frame for a message text (sent without its NUL). Level above 0 compresses;
    `uncompressed_length` overrides the announced length (fault injection only)."""
    text = bytes(text)
    if level > 0:
        packed = zlib.compress(text, level)
        announced = len(text) if uncompressed_length is None else uncompressed_length
        header = compressed_header_message(announced, len(packed))
        return frame_header(len(header)) + header + packed
    return frame_header(len(text)) + text


def parse_header(head: bytes) -> tuple[int, bytes]:
    """(body length, body bytes already read) from the first 14 bytes of a frame."""
    m = _HEADER_RE.match(head)
    if not m:
        raise FrameError(f"bad frame header {head!r}")
    length = int(m.group(1))
    if length < 1:
        raise FrameError("frame length 0")
    if length > MAX_BODY:
        raise FrameError(f"frame length {length} too large")
    already = head[m.end():]
    if len(already) > length:
        raise FrameError(f"body of {length} bytes shorter than the {len(already)} bytes read with the header")
    return length, already


class Receiver:
    """Exact reads from a blocking socket that skip a keep-alive record arriving alone."""

    def __init__(self, sock: socket.socket, pending: bytes = b"") -> None:
        self.sock = sock
        self.keepalives = 0
        self._pending = bytes(pending)   # bytes already taken off the socket by the caller

    def receive(self, n: int) -> bytes:
        buf = bytearray(self._pending[:n])
        self._pending = self._pending[n:]
        first = not buf
        while len(buf) < n:
            try:
                chunk = self.sock.recv(n - len(buf))
            except socket.timeout as e:
                raise FrameError(f"timed out after {len(buf)} of {n} bytes") from e
            except OSError as e:
                raise FrameError(f"read failed after {len(buf)} of {n} bytes: {e}") from e
            if not chunk:
                raise FrameError(f"peer closed after {len(buf)} of {n} bytes")
            if first and chunk == KEEPALIVE:
                self.keepalives += 1
                continue
            first = False
            buf += chunk
        return bytes(buf)


@dataclass
class Frame:
    message: rm.RecordMessage
    text: bytes                          # the final (inflated) text as received, before decryption
    compressed: bool = False
    header_message: rm.RecordMessage | None = None
    keepalives: int = 0
    details: dict = field(default_factory=dict)

    @property
    def encrypted(self) -> bool:
        return self.message.was_encrypted


def _inflate(data: bytes, limit: int) -> bytes:
    d = zlib.decompressobj()
    try:
        out = d.decompress(data, limit + 1)
    except zlib.error as e:
        raise FrameError(f"inflate failed: {e}") from e
    if len(out) > limit:
        raise FrameError(f"inflated text exceeds UncompressedLength {limit}")
    if not d.eof:
        raise FrameError("compressed stream incomplete")
    return out


def read_body(rx: Receiver, max_body: int = MAX_BODY) -> bytes:
    length, already = parse_header(rx.receive(HEADER_LENGTH))
    if length > max_body:
        raise FrameError(f"frame length {length} too large")
    return already + rx.receive(length - len(already))


def ReceiveParserEx(sock_or_rx: socket.socket | Receiver) -> Frame:
    """Read one frame (and its compressed payload, when announced) and parse it."""
    rx = sock_or_rx if isinstance(sock_or_rx, Receiver) else Receiver(sock_or_rx)
    body = read_body(rx)
    msg = rm.parse(body)
    if rm.command_of(msg) != CommandString(COMPRESSED_REQUEST):
        return Frame(message=msg, text=body, keepalives=rx.keepalives)
    try:
        clen = int(msg.get("CompressedLength") or b"0")
        ulen = int(msg.get("UncompressedLength") or b"0")
    except ValueError as e:
        raise FrameError(f"bad length field in compressed header: {e}") from e
    if clen < 1 or ulen < 1:
        raise FrameError("compressed header without both lengths")
    if clen > MAX_BODY or ulen > MAX_BODY:
        raise FrameError("compressed lengths too large")
    text = _inflate(rx.receive(clen), ulen)
    return Frame(message=rm.parse(text), text=text, compressed=True, header_message=msg,
                 keepalives=rx.keepalives,
                 details={"UncompressedLength": ulen, "CompressedLength": clen, "inflated": len(text)})
