#!/usr/bin/python3
"""The simulated live port of tools/live_sim.py at 25 fps, with a send log for latency figures.

    feed.py --send-log FILE [live_sim.py's options]

Every frame record of camera 1's connection is logged as "<monotonic ns> <picture index>"
(index within the clip) the moment it is handed to the socket. A client that identifies the
picture it received works out how long the picture took to reach it.
"""
from __future__ import annotations

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import live_sim  # noqa: E402


def main(argv: list[str]) -> int:
    # The cameras run at the clip's 25 fps whatever rate a client asks for (the server asks
    # for 30): a camera cannot send more pictures than it takes.
    original_request = live_sim.parse_request

    def request(body: bytes) -> dict:
        r = original_request(body)
        if not 1 <= r.get("fps", 0) <= live_sim.CLIP_RATE:
            r["fps"] = live_sim.CLIP_RATE
        return r

    live_sim.parse_request = request
    log_path = None
    if "--send-log" in argv:
        i = argv.index("--send-log")
        log_path = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    if log_path:
        log = open(log_path, "w", buffering=1)
        index_of: dict[int, int] = {}
        original_split = live_sim.split_frames

        def split(kind: str, data: bytes):
            frames = original_split(kind, data)
            if kind == "h264":
                for i, (au, _) in enumerate(frames):
                    index_of.setdefault(hash(au), i)
            return frames

        original_record = live_sim.frame_record

        def record(data: bytes, *args, **kwargs) -> bytes:
            out = original_record(data, *args, **kwargs)
            i = index_of.get(hash(data[40:]))
            if i is not None:
                log.write(f"{time.monotonic_ns()} {i}\n")
            return out

        live_sim.split_frames = split
        live_sim.frame_record = record
    return live_sim.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
