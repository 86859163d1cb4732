#!/usr/bin/python3
"""Simulated recorder live service: the live port ("Live", 22802 on a recorder).

A client may send, in this order or with the first two exchanged: the 110-byte
authentication ("[[0000000096]][AUTHENTICA]", user and password in 40-byte fields, the
camera as four digits; answered with four ASCII digits, "0001" accepting), the 14-byte
forward preamble (02 02, u32 IPv4, u16 port, four zeros, 03 03) and the 46-byte request
("[[0000000032]]" then camera word, frame mode, TransMB, zeros, i64 FPS, u32 Recording, u32
reduced-resolution word, u16 buffer ms, zeros; little-endian). The simulator then streams the
camera's clip: "SYNC", a 40-byte frame header (i32 length, u32 checksum, f32 rate, f64 OLE
date, u32 date status, u32 milliseconds, u32 frame type in the top byte, u32 motion word, u32
spare), the data (a 40-byte BITMAPINFOHEADER whose FourCC names codec and frame kind, then the
coded picture) and a 396-byte motion map when the motion word's low byte is set; "HTBT"
between frames at least every `heartbeat` seconds. A 30-byte "[[0000000016]][BRIEF_JPEG]%04d"
request is answered with a 40-byte header and one JPEG of the camera.

Each channel is a camera with a rate of its own (25 fps unless given): like a recorder's camera
it sends at the lower of its own rate and the FPS asked for (its own when the request asks for
less than 1), and every frame header carries its own rate as the f32 frame rate, in frames per
second. Frames are spaced 1/rate apart on a monotonic schedule; a stream that falls more than one
frame behind starts its schedule again from now instead of sending the missed frames at once.
A camera's rate may change while it streams: `--rate-change CH=RATE@SECONDS` (each stream of
channel CH switches to RATE that many seconds after it began) or, in process, set_rate(CH, RATE)
(every stream of CH, at once).

Faults, one per connection in order (the last repeats), after `after` good frames:
    none, no_signal (NOSN), blank (BLNK), no_stream (NOST), stop (STOP), unknown_tag,
    bad_checksum, unchecked_checksum (0xFFFF), length_0, length_39, length_huge,
    close_before_frame, close_mid_frame, heartbeat_only, reject_auth.
no_signal, blank and the two checksum faults go on streaming afterwards; the others end the
stream (the simulator then waits for the client to close).

Command line:
    live_sim.py [--port N] [--clips DIR] [--size WxH] [--channel CH=KIND[@RATE]]...
                [--rate-change CH=RATE@SECONDS]... [--fault F]... [--after N] [--user NAME:PASSWORD]
                [--motion] [--rate R] [--diagnostic-port N] [--log FILE]
prints "READY <live port> [<diagnostic port>]" once listening on 127.0.0.1.

In process:
    sim = LiveSim(channels={0: "h264", 1: "mjpeg@10"}, clip_dir=...).start(); sim.port; sim.log
    sim.set_rate(1, 30); sim.stop()
    install_check_server(recorder_sim, channels)   # "CheckServer" answered with the channels
"""
from __future__ import annotations

import argparse
import datetime
import os
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Iterable, Mapping

from orvexwire.commands import check_server_fields
from orvexwire.loopback import EventLog, LoopbackServer, SimulatedPeer, drain_until_closed, read_exact, run_cli

TOOLS = Path(__file__).resolve().parent
DEFAULT_CLIP_DIR = TOOLS.parent / "build" / "clips"
KINDS = ("h264", "h265", "mjpeg")
FAULTS = ("none", "no_signal", "blank", "no_stream", "stop", "unknown_tag", "bad_checksum",
          "unchecked_checksum", "length_0", "length_39", "length_huge", "close_before_frame",
          "close_mid_frame", "heartbeat_only", "reject_auth")
CONTINUING = ("none", "no_signal", "blank", "bad_checksum", "unchecked_checksum")
FAULT_TAGS = {"no_signal": b"NOSN", "blank": b"BLNK", "no_stream": b"NOST", "stop": b"STOP",
              "unknown_tag": b"WHAT"}
MOTION_MAP = bytes(range(256)) + bytes(140)          # 396 bytes, 22 x 18 cells
CLIP_RATE = 25
OLE_EPOCH = datetime.datetime(1899, 12, 30)
KIND_KEY, KIND_P, KIND_INTRA = 5, 2, 1


class ProtocolError(ValueError):
    """The client sent something the live port does not understand."""


def parse_rate(text: str | float) -> float:
    """A camera's frame rate: a finite number of frames per second above 0."""
    try:
        rate = float(text)
    except ValueError:
        rate = float("nan")
    if not 0 < rate < float("inf"):
        raise ValueError(f"bad frame rate {text!r} (frames per second above 0)")
    return rate


def parse_channel(spec: str) -> tuple[str, float]:
    """"KIND" or "KIND@RATE": the clip a channel streams and its camera's own rate."""
    kind, at, rate = spec.partition("@")
    if kind not in KINDS:
        raise ValueError(f"unknown clip kind {kind!r}")
    return kind, parse_rate(rate) if at else float(CLIP_RATE)


def parse_rate_change(spec: str) -> tuple[int, float, float]:
    """"CH=RATE@SECONDS": channel, new rate, seconds into each of its streams."""
    try:
        ch, rest = spec.split("=", 1)
        rate, at = rest.split("@", 1)
        seconds = float(at)
    except ValueError:
        raise ValueError(f"bad rate change {spec!r} (CH=RATE@SECONDS)") from None
    if not 0 <= seconds < float("inf"):
        raise ValueError(f"bad rate change {spec!r}: seconds must be 0 or more")
    return int(ch), parse_rate(rate), seconds


def sending_rate(own: float, requested: int) -> float:
    """What a camera sends: the lower of its own rate and the one asked for (its own when the
    request asks for less than one frame a second)."""
    return own if requested < 1 else min(own, float(requested))


# --- clips ---------------------------------------------------------------------------------

def make_clips(clip_dir: Path, size: str = "320x240") -> dict[str, Path]:
    """Generate (or reuse) the clips with tools/make_clips.sh."""
    out = subprocess.run(["bash", str(TOOLS / "make_clips.sh"), str(clip_dir), size], check=True,
                         capture_output=True, text=True, timeout=120).stdout.split()
    return {p.rsplit(".", 1)[1]: Path(p) for p in out}


def _nal_starts(data: bytes) -> list[int]:
    starts, i = [], data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    return starts


def split_frames(kind: str, data: bytes) -> list[tuple[bytes, int]]:
    """The clip's pictures with their frame kind: access units from one delimiter to the next,
    or single JPEG files."""
    if kind == "mjpeg":
        parts = data.split(b"\xff\xd8\xff")
        return [(b"\xff\xd8\xff" + p, KIND_INTRA) for p in parts if p]
    # Access unit delimiters: H.264 NAL type 9, H.265 NAL type 35.
    delimiter = b"\x00\x00\x00\x01\x09" if kind == "h264" else b"\x00\x00\x00\x01\x46"
    pieces = [p for p in data.split(delimiter) if p]
    frames = []
    for p in pieces:
        au = delimiter + p
        types = [au[s] & 0x1F if kind == "h264" else (au[s] >> 1) & 0x3F for s in _nal_starts(au) if s < len(au)]
        key = 5 in types if kind == "h264" else any(16 <= t <= 21 for t in types)
        frames.append((au, KIND_KEY if key else KIND_P))
    return frames


def fourcc(kind: str, frame_kind: int) -> bytes:
    if kind == "mjpeg":
        return b"MJPG"
    prefix = b"264" if kind == "h264" else b"265"
    return prefix + (b"K" if frame_kind == KIND_KEY else b"P")


def bitmap_header(width: int, height: int, code: bytes, size: int) -> bytes:
    return struct.pack("<IiiHH4sIiiII", 40, width, height, 1, 24, code, size, 0, 0, 0, 0)


def ole_now() -> tuple[float, int]:
    now = datetime.datetime.now()
    whole = now.replace(microsecond=0)
    return (whole - OLE_EPOCH).total_seconds() / 86400.0, now.microsecond // 1000


def frame_record(data: bytes, frame_kind: int, rate: float, motion: bool = False,
                 checksum: int | None = None, length: int | None = None) -> bytes:
    """One "SYNC" record: header, data, motion map."""
    date, ms = ole_now()
    if checksum is None:
        checksum = sum(data) & 0xFFFFFFFF
    header = struct.pack("<iIfdIIIII", len(data) if length is None else length, checksum, rate, date, 0, ms,
                         frame_kind << 24, 1 if motion else 0, 0)
    return b"SYNC" + header + data + (MOTION_MAP if motion else b"")


# --- wire parsing --------------------------------------------------------------------------

def parse_request(body: bytes) -> dict:
    word, mode, trans_mb, fps, recording, rr, buffer_ms = struct.unpack_from("<HBB4xqIIH", body)
    if word & 0x4000:
        camera, sub = word & 0x3FFF, False
        if camera >= 10000:
            camera, sub = camera - 10000, True
    else:
        camera, sub = word, word >= 100
        if sub:
            camera -= 100
    return {"camera_word": word, "camera": camera, "substream": sub, "frame_mode": mode, "trans_mb": trans_mb,
            "fps": fps, "recording": recording, "rr_word": rr, "buffer_ms": buffer_ms,
            "zeros_ok": body[4:8] == bytes(4) and body[26:32] == bytes(6)}


def parse_auth(body: bytes) -> dict:
    if body[:12] != b"[AUTHENTICA]":
        raise ProtocolError("not an authentication")
    field = lambda b: b.split(b"\x00", 1)[0].decode("latin-1")  # noqa: E731
    return {"user": field(body[12:52]), "password": field(body[52:92]), "camera": body[92:96].decode("latin-1")}


def parse_preamble(data: bytes) -> dict:
    if data[:2] != b"\x02\x02" or data[12:14] != b"\x03\x03" or data[8:12] != bytes(4):
        raise ProtocolError("malformed preamble")
    ip, port = struct.unpack_from("<IH", data, 2)
    return {"ip": socket.inet_ntoa(struct.pack(">I", ip)), "port": port}


# --- the service ---------------------------------------------------------------------------

class LiveSim(SimulatedPeer):
    def __init__(self, port: int = 0, channels: Mapping[int, str] | None = None, clip_dir: Path | str | None = None,
                 size: str = "320x240", faults: Iterable[str] = ("none",), after: int = 0,
                 users: Mapping[str, str] | None = None, motion: bool = False, heartbeat: float = 2.0,
                 log_path: str | None = None, rate: float | None = None,
                 rate_changes: Iterable[tuple[int, float, float]] = ()) -> None:
        specs = {ch: parse_channel(spec) for ch, spec in (channels or {0: "h264"}).items()}
        self.channels = {ch: kind for ch, (kind, _) in specs.items()}
        self._rates = {ch: own for ch, (_, own) in specs.items()}   # guarded by _lock
        self._changes: dict[int, list[tuple[float, float]]] = {}    # channel: (seconds in, rate), in order
        for ch, new, at in rate_changes:
            if ch not in self.channels:
                raise ValueError(f"rate change for channel {ch}, which is not streamed")
            self._changes.setdefault(ch, []).append((at, new))
        for changes in self._changes.values():
            changes.sort()
        self.faults = list(faults) or ["none"]
        for f in self.faults:
            if f not in FAULTS:
                raise ValueError(f"unknown fault {f!r}")
        self.after = after
        self.users = dict(users) if users is not None else None
        self.motion = motion
        self.heartbeat = heartbeat
        self.rate = rate   # when set, what every header announces instead (any float, NaN too)
        self.width, self.height = (int(x) for x in size.split("x"))
        paths = make_clips(Path(clip_dir or os.environ.get("ORVEX_CLIP_DIR") or DEFAULT_CLIP_DIR), size)
        self.frames = {k: split_frames(k, paths[k].read_bytes()) for k in set(self.channels.values())}
        if "mjpeg" not in self.frames:
            self.frames["mjpeg"] = split_frames("mjpeg", paths["mjpeg"].read_bytes())
        self.log = EventLog(log_path)
        self._lock = threading.Lock()
        self._connections = 0
        self._server = LoopbackServer([port], self._serve, name="live-sim")
        self.port = self._server.ports[0]

    def set_rate(self, channel: int, rate: str | float) -> None:
        """The camera's own rate changes (a recorder setting): its open streams follow at their
        next frame."""
        if channel not in self.channels:
            raise ValueError(f"channel {channel} is not streamed")
        rate = parse_rate(rate)
        with self._lock:
            self._rates[channel] = rate

    def own_rate(self, channel: int, seconds_in: float = 0.0) -> float:
        """The camera's own rate `seconds_in` seconds into one of its streams."""
        with self._lock:
            rate = self._rates[channel]
        for at, new in self._changes.get(channel, ()):
            if at <= seconds_in:
                rate = new
        return rate

    def _wait(self, seconds: float) -> bool:
        return not self._server.stopping.wait(seconds)

    def _next_fault(self) -> tuple[int, str]:
        with self._lock:
            self._connections += 1
            n = self._connections
        return n, self.faults[min(n, len(self.faults)) - 1]

    def _serve(self, conn: socket.socket, port: int) -> None:  # noqa: ARG002
        n, fault = self._next_fault()
        ev: dict = {"connection": n, "fault": fault, "order": [], "auth": None, "preamble": None, "request": None,
                    "brief": None, "error": None}
        conn.settimeout(30)
        try:
            while ev["request"] is None and ev["brief"] is None:
                first = read_exact(conn, 2)
                if first == b"\x02\x02":
                    raw = first + read_exact(conn, 12)
                    ev["preamble"] = parse_preamble(raw) | {"raw": raw.hex()}
                    ev["order"].append("preamble")
                    continue
                head = first + read_exact(conn, 12)
                if head[:2] != b"[[" or head[12:] != b"]]" or not head[2:12].isdigit():
                    raise ProtocolError(f"bad header {head!r}")
                length = int(head[2:12])
                body = read_exact(conn, length) if length <= 96 else b""
                if length == 96:
                    ev["auth"] = parse_auth(body) | {"raw": (head + body).hex()}
                    ev["order"].append("auth")
                    ok = fault != "reject_auth" and (self.users is None or
                                                     self.users.get(ev["auth"]["user"]) == ev["auth"]["password"])
                    ev["auth"]["accepted"] = ok
                    conn.sendall(b"0001" if ok else b"0000")
                    if not ok:
                        self.log.write(ev)
                        return
                elif length == 32:
                    ev["request"] = parse_request(body) | {"raw": (head + body).hex()}
                    ev["order"].append("request")
                elif length == 16 and body[:12] == b"[BRIEF_JPEG]":
                    ev["brief"] = {"camera": int(body[12:16])}
                    ev["order"].append("brief")
                else:
                    raise ProtocolError(f"unexpected body of {length} bytes")
        except (ProtocolError, OSError, ValueError, struct.error) as e:
            ev["error"] = str(e)
            self.log.write(ev)
            return
        if ev["request"] is not None and ev["request"]["camera"] in self.channels:
            own = self.own_rate(ev["request"]["camera"])
            ev["rate"], ev["sending"] = own, sending_rate(own, ev["request"]["fps"])
        self.log.write(ev)
        if ev["brief"] is not None:
            jpeg = self.frames["mjpeg"][0][0]
            conn.sendall(bitmap_header(self.width, self.height, b"JPEG", len(jpeg)) + jpeg)
            drain_until_closed(conn, 30)
            return
        self._stream(conn, ev["request"], fault)

    def _stream(self, conn: socket.socket, request: dict, fault: str) -> None:
        kind = self.channels.get(request["camera"])
        if kind is None:
            conn.sendall(b"NOST")
            drain_until_closed(conn, 30)
            return
        channel = request["camera"]
        frames = self.frames[kind]
        snapshot = request["frame_mode"] == 2
        sent = 0
        index = 0
        begun = last_beat = due = _now()
        try:
            if fault == "close_before_frame":
                return
            while not self._server.stopping.is_set():
                own = self.own_rate(channel, _now() - begun)
                announced = own if self.rate is None else self.rate
                if sent == self.after and fault not in ("none", "heartbeat_only"):
                    if not self._fault(conn, fault, frames[index % len(frames)], kind, announced):
                        drain_until_closed(conn, 30)
                        return
                    fault = "none"
                if fault == "heartbeat_only" or (snapshot and sent >= 1):
                    conn.sendall(b"HTBT")
                    if not self._wait(min(self.heartbeat, 1.0)):
                        return
                    continue
                data, frame_kind = frames[index % len(frames)]
                index += 1
                record = bitmap_header(self.width, self.height, fourcc(kind, frame_kind), len(data)) + data
                conn.sendall(frame_record(record, frame_kind, announced, self.motion))
                sent += 1
                now = _now()
                if now - last_beat >= self.heartbeat:
                    conn.sendall(b"HTBT")
                    last_beat = now
                interval = 1.0 / sending_rate(own, request["fps"])
                due += interval
                if now - due > interval:   # far behind (a slow reader): resync, no burst
                    due = now
                # Until the next frame is due, heartbeats keep a slow camera's stream alive.
                while (left := due - _now()) > 0:
                    beat_in = last_beat + self.heartbeat - _now()
                    if beat_in <= 0:
                        conn.sendall(b"HTBT")
                        last_beat = _now()
                    elif not self._wait(min(left, beat_in)):
                        return
        except OSError:
            return

    def _fault(self, conn: socket.socket, fault: str, frame: tuple[bytes, int], kind: str, rate: float) -> bool:
        """Inject the fault; True when the stream goes on afterwards."""
        data, frame_kind = frame
        record = bitmap_header(self.width, self.height, fourcc(kind, frame_kind), len(data)) + data
        if fault in FAULT_TAGS:
            conn.sendall(FAULT_TAGS[fault])
        elif fault == "bad_checksum":
            conn.sendall(frame_record(record, frame_kind, rate, checksum=(sum(record) + 1) & 0xFFFFFFFF))
        elif fault == "unchecked_checksum":
            conn.sendall(frame_record(record, frame_kind, rate, checksum=0xFFFF))
        elif fault.startswith("length_"):
            length = {"length_0": 0, "length_39": 39, "length_huge": 0x7FFFFFF0}[fault]
            conn.sendall(frame_record(b"", frame_kind, rate, length=length))
        elif fault == "close_mid_frame":
            whole = frame_record(record, frame_kind, rate)
            conn.sendall(whole[:len(whole) // 2])
            conn.shutdown(socket.SHUT_RDWR)
            return False
        return fault in CONTINUING


def _now() -> float:
    return time.monotonic()


# --- the diagnostic service's channel list -------------------------------------------------

def install_check_server(recorder_sim, channels: Iterable[int]) -> None:
    """Answer "CheckServer" on a RecorderSim with the channels streamed here."""
    from recorder_sim import ReplySpec
    spec = ReplySpec.from_json({"fields": check_server_fields(channels)})
    recorder_sim.handler("CheckServer")(lambda request: spec)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated recorder live port (loopback only).")
    ap.add_argument("--port", type=int, default=0, help="live port (0: a free one)")
    ap.add_argument("--clips", help=f"directory of the generated clips (default {DEFAULT_CLIP_DIR})")
    ap.add_argument("--size", default="320x240", help="picture size of the clips, e.g. 1280x720")
    ap.add_argument("--channel", action="append", default=[],
                    help=f"CH=KIND[@RATE] (h264, h265, mjpeg; the camera's own rate, default {CLIP_RATE}), repeatable")
    ap.add_argument("--rate-change", action="append", default=[],
                    help="CH=RATE@SECONDS: each stream of CH switches to RATE that many seconds in, repeatable")
    ap.add_argument("--fault", action="append", default=[], help=f"per connection in order: {', '.join(FAULTS)}")
    ap.add_argument("--after", type=int, default=0, help="good frames before the fault")
    ap.add_argument("--user", action="append", default=[], help="NAME:PASSWORD accepted (default: anyone)")
    ap.add_argument("--motion", action="store_true", help="send a motion map with every frame")
    ap.add_argument("--diagnostic-port", type=int, help="also answer CheckServer on this port (0: a free one)")
    ap.add_argument("--rate", type=float,
                    help="frame rate written into every frame header instead of the camera's own "
                         "(nan, 0 and negative allowed; pacing keeps the camera's rate)")
    ap.add_argument("--log", help="append one JSON line per connection to this file")
    args = ap.parse_args(argv)
    try:
        channels = {}
        for c in args.channel or ["0=h264"]:
            ch, sep, spec = c.partition("=")
            if not sep:
                raise ValueError(f"bad channel {c!r} (CH=KIND[@RATE])")
            channels[int(ch)] = spec
        changes = [parse_rate_change(c) for c in args.rate_change]
        users = dict(u.split(":", 1) for u in args.user) if args.user else None
        sim = LiveSim(args.port, channels, args.clips, args.size, args.fault or ["none"], args.after, users,
                      args.motion, log_path=args.log, rate=args.rate, rate_changes=changes)
        diag = None
        if args.diagnostic_port is not None:
            from recorder_sim import RecorderSim
            diag = RecorderSim([args.diagnostic_port])
            install_check_server(diag, channels)
    except (OSError, ValueError, subprocess.SubprocessError) as e:
        print(f"live_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    ports = [sim.port]
    if diag:
        diag.start()
        ports.append(diag.ports[0])

    def stop() -> None:
        sim.stop()
        if diag:
            diag.stop()
    return run_cli(ports, stop)


if __name__ == "__main__":
    sys.exit(main())
