#!/usr/bin/python3
"""A bare GStreamer RTSP server: the clip's H.264 access units pushed through appsrc at 25 fps,
looping, one shared media for every client, no transcoding.

    rtsp_source.py --clip FILE.h264 --port N [--path /clip]

Serves rtsp://127.0.0.1:N/clip and prints "READY N" once listening. It is both the peer that
the server's RTSP front end is measured against and the camera that motion is fed from.
"""
from __future__ import annotations

import argparse
import signal
import sys
import threading
import time
from pathlib import Path

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from live_sim import split_frames  # noqa: E402

LAUNCH = ("( appsrc name=src is-live=true format=time do-timestamp=true "
          "caps=video/x-h264,stream-format=byte-stream,alignment=au "
          "! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 config-interval=-1 )")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--clip", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--path", default="/clip")
    ap.add_argument("--rate", type=float, default=25.0)
    a = ap.parse_args()
    Gst.init(None)
    frames = [au for au, _ in split_frames("h264", Path(a.clip).read_bytes())]

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(a.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(LAUNCH)
    factory.set_shared(True)
    sources: list = []
    lock = threading.Lock()

    def configure(_factory, media) -> None:
        src = media.get_element().get_child_by_name("src")
        with lock:
            sources.append(src)
        media.connect("unprepared", lambda m: _drop(src))

    def _drop(src) -> None:
        with lock:
            if src in sources:
                sources.remove(src)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory(a.path, factory)
    if server.attach(None) == 0:
        print(f"rtsp_source: cannot listen on {a.port}", file=sys.stderr)
        return 2

    stop = threading.Event()

    def pump() -> None:
        gap = 1.0 / a.rate
        due = time.monotonic()
        i = 0
        while not stop.is_set():
            with lock:
                targets = list(sources)
            if targets:
                buf = Gst.Buffer.new_wrapped(frames[i % len(frames)])
                for s in targets:
                    s.emit("push-buffer", buf)
                i += 1
            else:
                i = 0     # a new media starts at the clip's first (key) frame
            due += gap
            stop.wait(max(0.0, due - time.monotonic()))

    loop = GLib.MainLoop()
    threading.Thread(target=pump, daemon=True).start()
    for s in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, s, lambda: (stop.set(), loop.quit()))
    print(f"READY {a.port}", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
