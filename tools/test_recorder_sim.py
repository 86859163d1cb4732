"""The recorder-services simulator over loopback: requests in every form, canned replies,
fault injection, the request log and the command line."""
from __future__ import annotations

import json
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from orvexwire import framing
from orvexwire import record_message as rm
from recorder_sim import RecorderSim, ReplySpec, ReplySpecError

TOOLS = Path(__file__).resolve().parent
IO_TIMEOUT = 10.0

REPLIES = {
    "CheckServer": {"fields": {"Result": "1", "Channels": 16}},
    "GetRelayStatus": {"columns": ["Relay", "Status"],
                       "rows": [{"Relay": 1, "Status": 0}, {"Relay": 2}, {"Status": 1}]},
    "SearchPOS": {"records": [["Result", "Count"], ["1", "2"]], "encrypt": True, "compress": 1},
}


def request_text(command: str, encrypt: bool = False, **fields) -> bytes:
    req = rm.CFastRequest().Command(command)
    for k, v in fields.items():
        req.AddParam(k, v)
    req.encrypt = encrypt
    return req.Data()


def exchange(port: int, data: bytes) -> bytes:
    """Send raw bytes, return everything the simulator sends until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        s.sendall(data)
        out = bytearray()
        while chunk := s.recv(65536):
            out += chunk
        return bytes(out)


def ask(port: int, text: bytes, level: int = 0) -> framing.Frame:
    """One framed request; the parsed reply (FrameError when there is none)."""
    return ask_with(port, framing.PrepareRequest(text, level))


def ask_with(port: int, frame: bytes) -> framing.Frame:
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        s.sendall(frame)
        return framing.ReceiveParserEx(s)


class RecorderSimCase(unittest.TestCase):
    replies: dict = REPLIES

    def setUp(self):
        self.sim = RecorderSim(ports=[0], replies=self.replies).start()
        self.addCleanup(self.sim.stop)
        self.port = self.sim.ports[0]


class RequestFormsTest(RecorderSimCase):
    def test_plain_compressed_and_encrypted_requests(self):
        cases = [
            ("plain", False, 0),
            ("compressed", False, 1),
            ("encrypted", True, 0),
            ("encrypted and compressed", True, 6),
        ]
        for i, (name, encrypt, level) in enumerate(cases, start=1):
            with self.subTest(name):
                text = request_text("CheckServer", encrypt, Channel=i, Note="x" * 200)
                reply = ask(self.port, text, level)
                self.assertEqual(reply.message.get("Result"), b"1")
                self.assertEqual(reply.message.get("Channels"), b"16")
                ev = self.sim.log.wait_count(i)[-1]
                self.assertEqual(ev["command"], "CheckServer")
                self.assertEqual(ev["command_number"], 1)
                self.assertEqual((ev["compressed"], ev["encrypted"]), (level > 0, encrypt))
                self.assertEqual(ev["fields"], {"Command": "CheckServer", "Channel": str(i), "Note": "x" * 200})
                self.assertEqual(ev["sequence"], i)
                self.assertEqual(ev["port"], self.port)
                if level:
                    self.assertEqual(ev["compressed_header"]["UncompressedLength"], len(text))

    def test_reply_forms(self):
        rows = ask(self.port, request_text("GetRelayStatus")).message
        self.assertEqual(rows.records, [[b"Relay", b"Status"], [b"1", b"0"], [b"2"], [b"", b"1"]])

        pos = ask(self.port, request_text("SearchPOS"))
        self.assertTrue(pos.compressed)
        self.assertTrue(pos.encrypted)
        self.assertEqual(pos.message.records, [[b"Result", b"Count"], [b"1", b"2"]])

    def test_sparse_request_rows_are_logged_as_sent(self):
        text = rm.CFastRequest().Command("GetRelayStatus").AddParam("Relay", 1).AddParam("Relay", 2).Data()
        ask(self.port, text)
        ev = self.sim.log.wait_count(1)[0]
        self.assertEqual(ev["records"], [["Command", "Relay"], ["GetRelayStatus", "1"], ["", "2"]])
        self.assertEqual(ev["rows"][1], {"Command": "", "Relay": "2"})

    def test_data_port_preamble_is_recognised(self):
        raw = b"0008010.1.2.3" + framing.PrepareRequest(request_text("CheckServer"))
        with _connected(self.port, raw) as s:
            reply = framing.ReceiveParserEx(s)
        self.assertEqual(reply.message.get("Result"), b"1")
        ev = self.sim.log.wait_count(1)[0]
        self.assertEqual(ev["preamble"], {"kind": "data", "client_port": 80, "client_ip": "10.1.2.3"})
        self.assertEqual(ev["command"], "CheckServer")

    def test_malformed_requests_are_logged_and_dropped(self):
        cases = [
            ("bad header", b"[[notanumber]]rest"),
            ("length zero", b"[[0000000000]]"),
            ("cut short", framing.PrepareRequest(request_text("CheckServer"))[:-3]),
            ("bad compressed stream", framing.PrepareRequest(request_text("CheckServer") * 3, 1)[:-4] + b"\0\0\0\0"),
        ]
        for i, (name, raw) in enumerate(cases, start=1):
            with self.subTest(name):
                self.assertEqual(_send_and_close(self.port, raw), b"")
                ev = self.sim.log.wait_count(i)[-1]
                self.assertIsNone(ev["command"])
                self.assertTrue(ev["error"])
        # still serving
        self.assertEqual(ask(self.port, request_text("CheckServer")).message.get("Result"), b"1")

    def test_custom_handler(self):
        @self.sim.handler("Echo")
        def echo(request):
            return ReplySpec(text=rm.build_message(["Got"], [{"Got": request.message.get("Value")}]))

        self.assertEqual(ask(self.port, request_text("Echo", Value="abc")).message.get("Got"), b"abc")


def _connected(port: int, raw: bytes) -> socket.socket:
    s = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    s.sendall(raw)
    return s


def _send_and_close(port: int, raw: bytes) -> bytes:
    """Send raw bytes and end our side; whatever comes back before the close (a reset counts
    as nothing: the simulator may drop a request it did not read to the end)."""
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        s.sendall(raw)
        try:
            # The simulator may already have dropped the connection (ENOTCONN here).
            s.shutdown(socket.SHUT_WR)
            return s.recv(100)
        except (ConnectionResetError, OSError):
            return b""


class FaultTest(RecorderSimCase):
    replies = {"CheckServer": {"fields": {"Result": "1"}}}

    def fault(self, **spec) -> bytes:
        self.sim.set_reply("CheckServer", {"fields": {"Result": "1"}, **spec})
        return framing.PrepareRequest(request_text("CheckServer"))

    def test_delivery_faults(self):
        good = framing.PrepareRequest(rm.build_message(["Result"], [{"Result": "1"}]))
        cases = [
            ("close without reply", {"fault": "close"}, b""),
            ("bad header", {"fault": "bad_header"}, b"[[BADHEADER!]]" + good[14:]),
            ("short header", {"fault": "short_header"}, good[:8]),
            ("header template", {"header": "[[{length}]]"}, b"[[9]]" + good[14:]),
            ("keep-alive glued", {"keepalive": "glued"}, framing.KEEPALIVE + good),
        ]
        for name, spec, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(self.port, self.fault(**spec)), expected)

    def test_wrong_uncompressed_length(self):
        req = self.fault(fault="wrong_uncompressed_length")
        with socket.create_connection(("127.0.0.1", self.port), timeout=IO_TIMEOUT) as s:
            s.sendall(req)
            rx = framing.Receiver(s)
            header = rm.parse(framing.read_body(rx))
            self.assertEqual(header.get("Command"), b"CompressedRequest")
            self.assertEqual(int(header.get("UncompressedLength")), len(b"Result\x051\x05") - 1)
        with self.assertRaisesRegex(framing.FrameError, "exceeds"):
            ask(self.port, request_text("CheckServer"))

    def test_keepalive_alone_is_skipped_by_a_reader(self):
        reply = ask_with(self.port, self.fault(keepalive="alone"))
        self.assertEqual(reply.keepalives, 1)
        self.assertEqual(reply.message.get("Result"), b"1")

    def test_delay(self):
        req = self.fault(delay_ms=300)
        start = time.monotonic()
        self.assertEqual(ask_with(self.port, req).message.get("Result"), b"1")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)

    def test_silence_holds_the_connection_until_the_client_leaves(self):
        req = self.fault(fault="silence")
        s = _connected(self.port, req)
        with s:
            self.sim.log.wait_count(1)
            readable, _, _ = select.select([s], [], [], 0.3)
            self.assertEqual(readable, [])          # nothing sent, nothing closed
            self.assertEqual(self.sim.active_connections, 1)
        self.assertTrue(self.sim.wait_idle())
        self.assertEqual(self.sim.log.events[0]["action"], "silence")

    def test_reply_sequence_and_fallbacks(self):
        self.sim.set_reply("CheckServer", [{"fault": "close"}, {"fields": {"Result": "2"}}])
        with self.assertRaises(framing.FrameError):
            ask(self.port, request_text("CheckServer"))
        self.assertEqual(ask(self.port, request_text("CheckServer")).message.get("Result"), b"2")
        self.assertEqual(ask(self.port, request_text("CheckServer")).message.get("Result"), b"2")

        with self.assertRaises(framing.FrameError):   # no reply configured: closed without one
            ask(self.port, request_text("SetRelay"))
        self.assertEqual(self.sim.log.events[-1]["error"], "no reply configured")
        self.sim.set_reply("*", {"fields": {"Result": "0"}})
        self.assertEqual(ask(self.port, request_text("SetRelay")).message.get("Result"), b"0")

    def test_invalid_reply_descriptions(self):
        cases = {
            "not an object": "text",
            "unknown key": {"fields": {}, "colour": 1},
            "two contents": {"fields": {}, "rows": []},
            "no content": {"delay_ms": 5},
            "unknown fault": {"fields": {}, "fault": "explode"},
            "bad keepalive": {"fields": {}, "keepalive": "sometimes"},
            "negative delay": {"fields": {}, "delay_ms": -1},
            "nested value": {"fields": {"A": [1]}},
            "compress level": {"fields": {}, "compress": 12},
        }
        for name, spec in cases.items():
            with self.subTest(name), self.assertRaises(ReplySpecError):
                self.sim.set_reply("CheckServer", spec)


class CommandLineTest(unittest.TestCase):
    def start(self, *args: str) -> subprocess.Popen:
        proc = subprocess.Popen([sys.executable, str(TOOLS / "recorder_sim.py"), *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=TOOLS)
        self.addCleanup(_reap, proc)
        return proc

    def test_ready_line_requests_log_and_sigterm(self):
        with tempfile.TemporaryDirectory() as tmp:
            replies = Path(tmp, "replies.json")
            replies.write_text(json.dumps(REPLIES))
            log = Path(tmp, "requests.jsonl")
            proc = self.start("--port", "0", "--port", "0", "--replies", str(replies), "--log", str(log))
            ready = _read_line(proc)
            self.assertRegex(ready, r"^READY \d+ \d+\n$")
            ports = [int(p) for p in ready.split()[1:]]
            self.assertNotEqual(ports[0], ports[1])
            for p in ports:
                self.assertEqual(ask(p, request_text("CheckServer", True)).message.get("Result"), b"1")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(IO_TIMEOUT), 0)
            lines = [json.loads(line) for line in log.read_text().splitlines()]
            self.assertEqual([e["port"] for e in lines], ports)
            self.assertTrue(all(e["encrypted"] and e["command"] == "CheckServer" for e in lines))

    def test_bad_reply_table_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            replies = Path(tmp, "replies.json")
            replies.write_text(json.dumps({"CheckServer": {"fault": "explode"}}))
            proc = self.start("--replies", str(replies))
            _, err = proc.communicate(timeout=IO_TIMEOUT)
            self.assertEqual(proc.returncode, 2)
            self.assertIn("fault must be one of", err)


def _read_line(proc: subprocess.Popen) -> str:
    readable, _, _ = select.select([proc.stdout], [], [], IO_TIMEOUT)
    if not readable:
        raise AssertionError("simulator printed no READY line")
    return proc.stdout.readline()


def _reap(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.kill()
    proc.communicate(timeout=IO_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
