#!/usr/bin/python3
"""N viewers of one MJPEG push (multipart/x-mixed-replace), counting whole pictures.

    mjpeg_viewers.py --url http://127.0.0.1:PORT/PATH [--user U:P] --viewers N
                     --start T0 --end T1 [--marks] [--processes K]

T0 and T1 are CLOCK_MONOTONIC seconds: viewers connect at once, and pictures completed within
[T0, T1] are counted. Prints one JSON object: frames, bytes, viewers that got at least one
picture, and with --marks the receive time (ns) and clip index of each picture, read from the
white box in the clip's black top band (the index is worked out later against the sender's
log). Parts must carry Content-Length, as this server's and motion's do.
"""
from __future__ import annotations

import argparse
import base64
import io
import json
import multiprocessing
import re
import selectors
import socket
import sys
import time
from urllib.parse import urlsplit

LENGTH = re.compile(rb"content-length:\s*(\d+)", re.I)


def clip_mark(jpeg: bytes) -> int | None:
    """The box position in the top band (0..49), from a picture decoded at 1/8 size."""
    from PIL import Image
    try:
        im = Image.open(io.BytesIO(jpeg))
        im.draft("L", (im.size[0] // 8, im.size[1] // 8))
        im = im.convert("L")
    except OSError:
        return None
    cell = im.size[0] * 24 // 1280 or 1     # the box's width at this scale
    row = 2 * im.size[1] // 90 or 2
    px = [im.getpixel((x, row)) for x in range(im.size[0])]
    first = max(1, 8 * im.size[0] // 1280)
    bins = [sum(px[first + cell * i:first + cell * (i + 1)]) for i in range(50)]
    return bins.index(max(bins))


class Viewer:
    def __init__(self, sock: socket.socket, keep: bool) -> None:
        self.sock = sock
        self.head = bytearray()        # text being parsed (reply header, part headers)
        self.in_reply = True           # still in the HTTP reply header
        self.remaining = 0             # bytes of the current picture still to come
        self.body = bytearray() if keep else None
        self.frames = 0


def run(url: str, user: str | None, viewers: int, start: float, end: float, marks: bool) -> dict:
    u = urlsplit(url)
    auth = f"Authorization: Basic {base64.b64encode(user.encode()).decode()}\r\n" if user else ""
    request = f"GET {u.path}{'?' + u.query if u.query else ''} HTTP/1.0\r\nHost: {u.hostname}\r\n{auth}\r\n".encode()
    sel = selectors.DefaultSelector()
    all_viewers = []
    for _ in range(viewers):
        s = socket.create_connection((u.hostname, u.port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.sendall(request)
        s.setblocking(False)
        v = Viewer(s, marks)
        all_viewers.append(v)
        sel.register(s, selectors.EVENT_READ, v)
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    frames = 0
    total = 0
    kept: list[tuple[int, bytes]] = []   # pictures to identify once the window is over
    while sel.get_map():
        now = time.monotonic()
        if now >= end:
            break
        for key, _ in sel.select(timeout=min(0.5, end - now)):
            v: Viewer = key.data
            try:
                n = v.sock.recv_into(buf)
            except BlockingIOError:
                continue
            except OSError:
                n = 0
            if n == 0:
                sel.unregister(v.sock)
                v.sock.close()
                continue
            t = time.monotonic()
            pos = 0
            while pos < n:
                if v.remaining:
                    take = min(v.remaining, n - pos)
                    if v.body is not None:
                        v.body += view[pos:pos + take]
                    v.remaining -= take
                    pos += take
                    if v.remaining == 0 and start <= t <= end:
                        frames += 1
                        v.frames += 1
                        if v.body is not None:
                            kept.append((time.monotonic_ns(), bytes(v.body)))
                    if v.body is not None and v.remaining == 0:
                        v.body.clear()
                    continue
                v.head += view[pos:n]
                pos = n
                end_of_head = v.head.find(b"\r\n\r\n")
                while end_of_head >= 0:
                    block = bytes(v.head[:end_of_head])
                    rest = v.head[end_of_head + 4:]
                    v.head = bytearray()
                    if v.in_reply:
                        v.in_reply = False
                        if b"multipart" in block.lower() or not LENGTH.search(block):
                            # The parts follow (a single-picture reply has its length here).
                            v.head = rest
                            end_of_head = v.head.find(b"\r\n\r\n")
                            continue
                    m = LENGTH.search(block)
                    length = int(m.group(1)) if m else 0
                    take = min(length, len(rest))
                    if v.body is not None:
                        v.body += rest[:take]
                    v.remaining = length - take
                    total += length
                    if v.remaining == 0 and length:
                        if start <= t <= end:
                            frames += 1
                            v.frames += 1
                            if v.body is not None:
                                kept.append((time.monotonic_ns(), bytes(v.body)))
                        if v.body is not None:
                            v.body.clear()
                    v.head = bytearray(rest[take:])
                    end_of_head = v.head.find(b"\r\n\r\n") if v.remaining == 0 else -1
    for v in all_viewers:
        try:
            v.sock.close()
        except OSError:
            pass
    seen = [(t, m) for t, jpeg in kept if (m := clip_mark(jpeg)) is not None]
    return {"frames": frames, "bytes": total, "viewers_served": sum(1 for v in all_viewers if v.frames),
            "marks": seen}


def _worker(args: tuple) -> dict:
    return run(*args)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--user")
    ap.add_argument("--viewers", type=int, default=1)
    ap.add_argument("--start", type=float, required=True)
    ap.add_argument("--end", type=float, required=True)
    ap.add_argument("--marks", action="store_true")
    ap.add_argument("--processes", type=int, default=0, help="0: one per 25 viewers")
    a = ap.parse_args()
    k = a.processes or max(1, min(8, (a.viewers + 24) // 25))
    shares = [a.viewers // k + (1 if i < a.viewers % k else 0) for i in range(k)]
    jobs = [(a.url, a.user, s, a.start, a.end, a.marks) for s in shares if s]
    if len(jobs) == 1:
        results = [run(*jobs[0])]
    else:
        with multiprocessing.Pool(len(jobs)) as pool:
            results = pool.map(_worker, jobs)
    out = {"frames": sum(r["frames"] for r in results), "bytes": sum(r["bytes"] for r in results),
           "viewers_served": sum(r["viewers_served"] for r in results),
           "marks": [m for r in results for m in r["marks"]]}
    json.dump(out, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
