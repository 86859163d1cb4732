#!/usr/bin/python3
"""N RTSP clients (GStreamer's rtspsrc) asking for one stream at the same moment.

    rtsp_join.py --url rtsp://127.0.0.1:PORT/PATH --clients N --timeout S [--transport tcp|udp]

Builds the N pipelines first, then sets them all playing at once and waits (at most S seconds)
until each has received a picture. Prints one JSON object: the seconds from that moment to
each client's first picture (null for a client that got none) and the errors seen.
"""
from __future__ import annotations

import argparse
import json
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--url", required=True)
    ap.add_argument("--clients", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--transport", default="tcp", choices=("udp", "tcp"))
    a = ap.parse_args()
    Gst.init(None)
    lock = threading.Lock()
    first: list[float | None] = [None] * a.clients
    errors: list[str] = []
    loop = GLib.MainLoop()
    started = 0.0

    def probe(_pad, _info, n):
        with lock:
            if first[n] is None:
                first[n] = time.monotonic() - started
                if all(f is not None for f in first):
                    GLib.idle_add(loop.quit)
        return Gst.PadProbeReturn.OK

    pipelines = []
    for n in range(a.clients):
        p = Gst.parse_launch(
            f"rtspsrc location={a.url} protocols={a.transport} latency=0 "
            "! rtph264depay name=depay ! fakesink sync=false")
        p.get_by_name("depay").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe, n)

        def on_message(_bus, msg, n=n):
            if msg.type == Gst.MessageType.ERROR:
                with lock:
                    errors.append(f"client {n}: {msg.parse_error()[0].message}")
        bus = p.get_bus()
        bus.add_signal_watch()
        bus.connect("message", on_message)
        pipelines.append(p)
    started = time.monotonic()
    for p in pipelines:
        p.set_state(Gst.State.PLAYING)
    GLib.timeout_add(int(a.timeout * 1000), loop.quit)
    loop.run()
    for p in pipelines:
        p.set_state(Gst.State.NULL)
    with lock:
        json.dump({"first_picture_s": first, "errors": errors[:5]}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
