#!/usr/bin/python3
"""N RTSP clients (GStreamer's rtspsrc, RTP over UDP unless told TCP, depayloaded to whole access units), counting
the H.264 pictures each receives.

    rtsp_clients.py --url rtsp://127.0.0.1:PORT/PATH [--user U:P] --clients N
                    --start T0 --end T1 [--clip FILE.h264] [--transport udp|tcp]

T0 and T1 are CLOCK_MONOTONIC seconds; pictures received within [T0, T1] are counted. With
--clip each picture is also identified by its coded slices (passthrough keeps them byte for
byte) and logged as (receive time ns, clip index). Prints one JSON object.
"""
from __future__ import annotations

import argparse
import json
import sys
import threading
import time
from pathlib import Path

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from live_sim import split_frames  # noqa: E402


def slices(au: bytes) -> bytes:
    """The coded slice NAL units of an access unit (types 1 and 5), start codes left out."""
    out = []
    i = au.find(b"\x00\x00\x01")
    while i >= 0:
        s = i + 3
        j = au.find(b"\x00\x00\x01", s)
        nal = au[s:j if j >= 0 else len(au)]
        if j >= 0 and nal.endswith(b"\x00"):
            nal = nal.rstrip(b"\x00")
        if nal and (nal[0] & 0x1F) in (1, 5):
            out.append(nal)
        i = j
    return b"".join(out)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--user")
    ap.add_argument("--clients", type=int, default=1)
    ap.add_argument("--start", type=float, required=True)
    ap.add_argument("--end", type=float, required=True)
    ap.add_argument("--clip")
    ap.add_argument("--transport", default="udp", choices=("udp", "tcp"))
    a = ap.parse_args()
    Gst.init(None)
    index_of = {}
    if a.clip:
        for i, (au, _) in enumerate(split_frames("h264", Path(a.clip).read_bytes())):
            index_of.setdefault(hash(slices(au)), i)
    lock = threading.Lock()
    counts = [0] * a.clients
    marks: list[tuple[int, int]] = []
    errors: list[str] = []
    pipelines = []

    def probe(_pad, info, n):
        t = time.monotonic()
        if a.start <= t <= a.end:
            with lock:
                counts[n] += 1
            if index_of:
                buf = info.get_buffer()
                ok, mapped = buf.map(Gst.MapFlags.READ)
                if ok:
                    i = index_of.get(hash(slices(bytes(mapped.data))))
                    buf.unmap(mapped)
                    if i is not None:
                        with lock:
                            marks.append((time.monotonic_ns(), i))
        return Gst.PadProbeReturn.OK

    user, password = (a.user.split(":", 1) if a.user else (None, None))
    for n in range(a.clients):
        p = Gst.parse_launch(
            f"rtspsrc name=src location={a.url} protocols={a.transport} latency=0 "
            "! rtph264depay name=depay ! video/x-h264,stream-format=byte-stream,alignment=au ! fakesink sync=false")
        if user:
            src = p.get_by_name("src")
            src.set_property("user-id", user)
            src.set_property("user-pw", password)
        p.get_by_name("depay").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe, n)

        def on_message(_bus, msg, n=n):
            if msg.type == Gst.MessageType.ERROR:
                with lock:
                    errors.append(f"client {n}: {msg.parse_error()[0].message}")
        bus = p.get_bus()
        bus.add_signal_watch()
        bus.connect("message", on_message)
        p.set_state(Gst.State.PLAYING)
        pipelines.append(p)
    loop = GLib.MainLoop()
    GLib.timeout_add(max(1, int((a.end - time.monotonic()) * 1000)), loop.quit)
    loop.run()
    for p in pipelines:
        p.set_state(Gst.State.NULL)
    json.dump({"frames": sum(counts), "clients_served": sum(1 for c in counts if c), "marks": marks,
               "errors": errors[:5]}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
