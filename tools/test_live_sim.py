"""The live-port simulator over loopback: what it parses, what it streams, its faults, and the
diagnostic service's channel list."""
from __future__ import annotations

import socket
import struct
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import live_sim
from orvexwire import framing
from orvexwire import record_message as rm
from orvexwire.loopback import read_exact
from recorder_sim import RecorderSim

IO_TIMEOUT = 10.0


def request(camera_word: int = 0x4000, fps: int = 25, mode: int = 0) -> bytes:
    body = struct.pack("<HBB4xqIIH6x", camera_word, mode, 0, fps, 0, 0x80000063, 40)
    return b"[[0000000032]]" + body


def auth(user: bytes, password: bytes, camera: bytes = b"0001") -> bytes:
    return b"[[0000000096]][AUTHENTICA]" + user.ljust(40, b"\0") + password.ljust(40, b"\0") + camera


PREAMBLE = b"\x02\x02" + struct.pack("<IH", 0x0A010203, 8080) + bytes(4) + b"\x03\x03"


def read_record(s: socket.socket) -> tuple[bytes, dict | None]:
    """One tagged record: the tag and, for "SYNC", its fields."""
    tag = read_exact(s, 4)
    if tag != b"SYNC":
        return tag, None
    length, checksum, rate, date, status, ms, ftype, motion, _ = struct.unpack("<iIfdIIIII", read_exact(s, 40))
    data = read_exact(s, length) if 40 <= length <= 1 << 24 else b""
    return tag, {"length": length, "checksum": checksum, "sum": sum(data) & 0xFFFFFFFF, "data": data,
                 "kind": ftype >> 24, "fourcc": data[16:20], "motion": motion, "rate": rate, "date": date}


def timed_frames(s: socket.socket, n: int) -> list[tuple[float, float]]:
    """The next n frame records (heartbeats passed over): when each arrived and the rate its
    header announces."""
    out = []
    while len(out) < n:
        tag, f = read_record(s)
        if tag == b"SYNC":
            out.append((time.monotonic(), f["rate"]))
        elif tag != b"HTBT":
            raise AssertionError(f"unexpected tag {tag!r}")
    return out


def measured_rate(frames: list[tuple[float, float]]) -> float:
    return (len(frames) - 1) / (frames[-1][0] - frames[0][0])


class LiveSimTest(unittest.TestCase):
    def start(self, **kw) -> live_sim.LiveSim:
        sim = live_sim.LiveSim(**kw).start()
        self.addCleanup(sim.stop)
        return sim

    def connect(self, sim: live_sim.LiveSim, *parts: bytes) -> socket.socket:
        s = socket.create_connection(("127.0.0.1", sim.port), timeout=IO_TIMEOUT)
        self.addCleanup(s.close)
        for p in parts:
            s.sendall(p)
        return s

    def test_parses_what_the_client_sends_in_either_order(self):
        sim = self.start(users={"admin": "pw"}, channels={3: "h264", 5: "h265"})
        for parts, order in (((auth(b"admin", b"pw"), PREAMBLE, request(0x4000 | 10003)), ["auth", "preamble", "request"]),
                             ((PREAMBLE, auth(b"admin", b"pw"), request(0x4000 | 10003)), ["preamble", "auth", "request"]),
                             ((request(105),), ["request"])):
            s = self.connect(sim, *parts)
            if "auth" in order:
                self.assertEqual(read_exact(s, 4), b"0001")
            self.assertEqual(read_record(s)[0], b"SYNC")
            s.close()
        events = sim.log.wait_count(3)
        self.assertEqual([e["order"] for e in events], [["auth", "preamble", "request"],
                                                         ["preamble", "auth", "request"], ["request"]])
        self.assertEqual(events[0]["auth"]["user"], "admin")
        self.assertEqual(events[0]["auth"]["camera"], "0001")
        self.assertEqual(events[0]["preamble"], {"ip": "10.1.2.3", "port": 8080, "raw": PREAMBLE.hex()})
        r = events[0]["request"]
        self.assertEqual((r["camera"], r["substream"], r["fps"], r["rr_word"], r["buffer_ms"], r["zeros_ok"]),
                         (3, True, 25, 0x80000063, 40, True))
        self.assertEqual((events[2]["request"]["camera"], events[2]["request"]["substream"]), (5, True))

    def test_refused_login_and_garbage(self):
        sim = self.start(users={"admin": "pw"})
        s = self.connect(sim, auth(b"admin", b"wrong"))
        self.assertEqual(read_exact(s, 4), b"0000")
        self.assertEqual(s.recv(1), b"")
        self.connect(sim, b"[[00000000xx]]")
        events = sim.log.wait_count(2)
        self.assertFalse(events[0]["auth"]["accepted"])
        self.assertIn("bad header", events[1]["error"])

    def test_streams_every_codec_with_fourcc_and_checksum(self):
        sim = self.start(channels={0: "h264", 1: "h265", 2: "mjpeg"}, motion=True)
        for word, prefix, first_kind in ((0x4000, b"264", 5), (0x4001, b"265", 5), (0x4002, b"MJP", 1)):
            s = self.connect(sim, request(word))
            tag, f = read_record(s)
            self.assertEqual(tag, b"SYNC")
            self.assertEqual(f["fourcc"][:3], prefix)
            self.assertEqual(f["kind"], first_kind)
            self.assertEqual(f["checksum"], f["sum"])
            self.assertEqual(f["motion"], 1)
            self.assertEqual(read_exact(s, 396)[:3], b"\x00\x01\x02")
            self.assertGreater(f["date"], 40000)
            s.close()
        s = self.connect(sim, request(0x4009))   # a channel that is not streamed
        self.assertEqual(read_exact(s, 4), b"NOST")

    def test_faults(self):
        cases = {
            "no_signal": [b"NOSN", b"SYNC"], "blank": [b"BLNK", b"SYNC"], "no_stream": [b"NOST"],
            "stop": [b"STOP"], "unknown_tag": [b"WHAT"], "heartbeat_only": [b"HTBT", b"HTBT"],
        }
        for fault, tags in cases.items():
            with self.subTest(fault):
                sim = self.start(faults=[fault])
                s = self.connect(sim, request())
                self.assertEqual([read_record(s)[0] for _ in tags], tags)
        for fault, check in (("bad_checksum", lambda f: f["checksum"] != f["sum"]),
                             ("unchecked_checksum", lambda f: f["checksum"] == 0xFFFF),
                             ("length_0", lambda f: f["length"] == 0), ("length_39", lambda f: f["length"] == 39),
                             ("length_huge", lambda f: f["length"] > 1 << 30)):
            with self.subTest(fault):
                sim = self.start(faults=[fault], after=1)
                s = self.connect(sim, request())
                self.assertEqual(read_record(s)[0], b"SYNC")
                self.assertTrue(check(read_record(s)[1]))
        sim = self.start(faults=["close_before_frame", "close_mid_frame", "none"])
        s = self.connect(sim, request())
        self.assertEqual(s.recv(4), b"")
        s = self.connect(sim, request())
        self.assertRaises(EOFError, read_record, s)
        s = self.connect(sim, request())
        self.assertEqual(read_record(s)[0], b"SYNC")

    def test_snapshot_mode_and_large_pictures(self):
        sim = self.start(size="1280x720", faults=["none"])
        s = self.connect(sim, request(mode=2))
        tag, f = read_record(s)
        self.assertEqual((tag, f["kind"]), (b"SYNC", 5))
        self.assertEqual(struct.unpack_from("<ii", f["data"], 4), (1280, 720))
        self.assertEqual(read_record(s)[0], b"HTBT")   # one picture, then only heartbeats

    def test_brief_jpeg(self):
        sim = self.start()
        s = self.connect(sim, b"[[0000000016]][BRIEF_JPEG]0000")
        header = read_exact(s, 40)
        size = struct.unpack_from("<I", header, 20)[0]
        self.assertEqual(header[16:20], b"JPEG")
        self.assertEqual(read_exact(s, size)[:2], b"\xff\xd8")

    def assertRateNear(self, frames: list[tuple[float, float]], expected: float) -> None:
        # Generous bounds: a loaded machine slows the reader, and rows far apart (5 vs 30) still differ.
        self.assertTrue(0.7 * expected <= measured_rate(frames) <= 1.3 * expected,
                        f"{measured_rate(frames):.2f} fps measured, {expected} expected")

    def test_each_camera_sends_at_the_lower_of_its_rate_and_the_one_asked_for(self):
        # (own rate, FPS asked for, rate sent): the header always says the camera's own rate.
        cases = [(5, 30, 5), (10, 30, 10), (15, 30, 15), (25, 30, 25), (30, 30, 30),
                 (30, 5, 5), (25, 0, 25), (7.5, 10, 7.5)]
        sim = self.start(channels={ch: f"h264@{own}" for ch, (own, _, _) in enumerate(cases)})
        socks = [self.connect(sim, request(0x4000 | ch, fps=fps)) for ch, (_, fps, _) in enumerate(cases)]
        # About 1.5 s of frames of every camera at once.
        with ThreadPoolExecutor(len(cases)) as pool:
            got = list(pool.map(lambda ch: timed_frames(socks[ch], round(1.5 * cases[ch][2]) + 1), range(len(cases))))
        events = {e["request"]["camera"]: e for e in sim.log.wait_count(len(cases))}
        for ch, (own, fps, sent) in enumerate(cases):
            with self.subTest(own=own, asked=fps):
                self.assertEqual({rate for _, rate in got[ch]}, {own})
                self.assertEqual((events[ch]["rate"], events[ch]["sending"]), (own, sent))
                self.assertRateNear(got[ch], sent)

    def test_a_rate_set_while_streaming_reaches_the_open_stream(self):
        sim = self.start(channels={0: "h264", 1: "mjpeg@10"})
        s = self.connect(sim, request(0x4000, fps=30))
        self.assertEqual({rate for _, rate in timed_frames(s, 5)}, {25.0})
        sim.set_rate(0, 5)
        frames = timed_frames(s, 10)
        self.assertLessEqual(sum(rate == 25.0 for _, rate in frames), 1)  # one already on its way
        after = [f for f in frames if f[1] == 5.0]
        self.assertRateNear(after, 5)
        self.assertEqual(sim.own_rate(1), 10.0)   # the other camera keeps its rate
        for bad in (0, -1, float("nan"), float("inf")):
            self.assertRaises(ValueError, sim.set_rate, 0, bad)
        self.assertRaises(ValueError, sim.set_rate, 7, 10)

    def test_command_line_rates_and_a_rate_change_mid_stream(self):
        proc = subprocess.Popen([sys.executable, str(Path(live_sim.__file__)), "--channel", "0=h264",
                                 "--channel", "3=mjpeg@10", "--rate-change", "3=30@1"],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.wait, 10)
        self.addCleanup(proc.terminate)
        ready = proc.stdout.readline().split()
        self.assertEqual(ready[0], "READY")
        port = int(ready[1])
        with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
            s.sendall(request(0x4000 | 3, fps=30))
            frames = timed_frames(s, 40)
        rates = [rate for _, rate in frames]
        slow = rates.count(10.0)
        self.assertEqual(rates, [10.0] * slow + [30.0] * (len(rates) - slow))   # one switch, 10 to 30
        self.assertTrue(7 <= slow <= 13, rates)   # about one second at 10 fps
        self.assertRateNear(frames[:slow], 10)
        self.assertRateNear(frames[slow:], 30)
        with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
            s.sendall(request(0x4000, fps=30))
            self.assertEqual({rate for _, rate in timed_frames(s, 3)}, {25.0})   # no @RATE: 25

    def test_bad_rates_are_refused(self):
        for argv in (["--channel", "0=h264@0"], ["--channel", "0=h264@-5"], ["--channel", "0=h264@nan"],
                     ["--channel", "0=h264@"], ["--channel", "0=h264@fast"], ["--channel", "0"],
                     ["--rate-change", "0=30"], ["--rate-change", "0=0@1"], ["--rate-change", "0=30@-1"],
                     ["--rate-change", "2=30@1"]):
            with self.subTest(argv):
                self.assertEqual(live_sim.main(argv), 2)

    def test_check_server_names_the_streamed_channels(self):
        with RecorderSim() as diag:
            live_sim.install_check_server(diag, [0, 2])
            with socket.create_connection(("127.0.0.1", diag.ports[0]), timeout=IO_TIMEOUT) as s:
                s.sendall(framing.PrepareRequest(rm.CFastRequest().Command("CheckServer").Data()))
                frame = framing.ReceiveParserEx(framing.Receiver(s, b""))
            msg = frame.message
            self.assertEqual(msg.get("Channel0Recording"), b"1")
            self.assertEqual(msg.get("Channel1Recording"), b"0")
            self.assertEqual(msg.get("Channel2Recording"), b"1")
            self.assertEqual(msg.get("Channel32Recording"), b"0")   # as many flags as the diagnostic service


if __name__ == "__main__":
    unittest.main()
