"""The relay simulator over loopback: the tunnel handshake ("CONA"/"CONN"), enciphered
per-transfer traffic to a local target, continuous mode transcoding, and the command line."""
from __future__ import annotations

import json
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from orvexwire import framing, substitution
from orvexwire import record_message as rm
from orvexwire.loopback import recv_exact
from orvexwire.nat_message import CNATMessage, recv_message
from orvexwire.session_cipher import aes_block_encrypt
from orvexwire.tunnel_client import TunnelClient, TunnelRefused
from recorder_sim import RecorderSim
from relay_sim import RelaySim

TOOLS = Path(__file__).resolve().parent
IO_TIMEOUT = 10.0
SERIAL = "0011AABBCCDD"


class LocalTarget:
    """A loopback service for the tunnel's far end: echoes what it gets, or sends a fixed
    payload and closes."""

    def __init__(self, payload: bytes | None = None) -> None:
        self.payload = payload
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = bytearray()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self) -> None:
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            if self.payload is not None:
                conn.sendall(self.payload)
                return
            try:
                while chunk := conn.recv(65536):
                    self.received += chunk
                    conn.sendall(chunk)
            except OSError:
                pass

    def close(self) -> None:
        try:
            self.listener.shutdown(socket.SHUT_RDWR)   # wakes a pending accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(IO_TIMEOUT)


class RelaySimCase(unittest.TestCase):
    target_payload: bytes | None = None

    def setUp(self):
        self.target = LocalTarget(self.target_payload)
        self.addCleanup(self.target.close)
        self.relay = RelaySim(targets={SERIAL: self.target.port}).start()
        self.addCleanup(self.relay.stop)

    def client(self, serial: str = SERIAL, key: bytes | None = None) -> TunnelClient:
        c = TunnelClient(self.relay.port, serial, port=22801, timeout_ms=15000, key=key)
        self.addCleanup(c.close)
        return c


class HandshakeTest(RelaySimCase):
    def test_unknown_target_is_refused(self):
        with self.assertRaises(TunnelRefused):
            self.client("NOSUCHSERIAL").connect()
        ev = self.relay.log.wait_count(1, event="CONT")[0]
        self.assertEqual((ev["serial"], ev["port"], ev["answer"]), ("NOSUCHSERIAL", 22801, "CONN"))
        self.assertTrue(self.relay.wait_idle())

    def test_known_target_is_accepted_and_reached(self):
        self.client().connect()
        cont = self.relay.log.wait_count(1, event="CONT")[0]
        self.assertEqual(cont["answer"], "CONA")
        conr = self.relay.log.wait_count(1, event="CONR")[0]
        self.assertEqual((conr["port"], conr["timeout"], conr["local_timeout_ms"]), (22801, 15000, 15000))
        self.relay.log.wait_count(1, event="connected", local_port=self.target.port)

    def test_wire_bytes_of_the_handshake(self):
        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=IO_TIMEOUT) as s:
            cont = bytearray(CNATMessage().pack())
            cont[4:8] = b"CONT"
            struct.pack_into("<I", cont, 12, 554)
            cont[40:40 + len(SERIAL)] = SERIAL.encode()
            s.sendall(cont)
            reply = s.recv(72)
            self.assertEqual(reply, b"HHHHCONA" + bytes(64))
        self.assertEqual(self.relay.log.wait_count(1, event="CONT")[0]["port"], 554)

    def test_unreachable_target_ends_the_tunnel(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            closed_port = unused.getsockname()[1]      # bound, never listening
            with RelaySim(targets={SERIAL: closed_port}) as relay:
                c = TunnelClient(relay.port, SERIAL, port=22801, io_timeout=IO_TIMEOUT)
                with c:
                    self.assertEqual(c.sock.recv(1), b"")
                ev = relay.log.wait_count(1, event="end")[0]
                self.assertIn("unreachable", ev["reason"])

    def test_test_messages_are_echoed(self):
        msg = CNATMessage(command=b"TEST").set_text24(b"0011AABBCCDD").pack()
        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=IO_TIMEOUT) as s:
            s.sendall(msg)
            self.assertEqual(recv_message(s).pack(), msg)


class PerTransferTest(RelaySimCase):
    def test_send_and_receive_round_trip(self):
        c = self.client()
        c.connect()
        for n in (1, 15, 16, 37, 4096):
            with self.subTest(length=n):
                data = bytes((i * 31 + n) & 0xFF for i in range(n))
                c.send(data)
                self.assertEqual(c.receive(n), data)
        sends = self.relay.log.wait_count(5, event="SEND")
        self.assertEqual(sends[2]["data"], bytes((i * 31 + 16) & 0xFF for i in range(16)).decode("latin-1"))
        self.assertEqual(sends[0]["key"], c.key.hex())
        self.assertEqual(sends[0]["key_wire"], c.key_wire.hex())

    def test_payload_on_the_wire_is_enciphered(self):
        # Built by hand from the raw primitives: AES-128 on the whole block, the session
        # table on the tail, the key sent through the relay table.
        tables = substitution.load_tables()
        key = bytes(range(1, 17))
        plain = b"0123456789ABCDEFxyz"
        payload = aes_block_encrypt(key, plain[:16]) + bytes(tables["SessionEncrypt"][b] for b in plain[16:])
        wire_key = bytes(tables["RelayEncrypt"][b] for b in key)
        c = self.client(key=key)
        c.connect()
        send = CNATMessage(command=b"SEND", port=len(plain), value=1, key=wire_key).pack()
        c.sock.sendall(send + payload)
        self.assertEqual(c.receive(len(plain)), plain)
        self.assertEqual(bytes(self.target.received), plain)

    def test_substitution_selector_and_key_change(self):
        c = self.client()
        c.connect()
        c.send(b"first message", substitute=1)
        self.assertEqual(c.receive(13, substitute=2), b"first message")
        c.set_key(bytes(16))
        c.send(b"second, under a new key")
        self.assertEqual(c.receive(23), b"second, under a new key")
        keys = [e["key"] for e in self.relay.log.wait_count(2, event="SEND")]
        self.assertEqual(keys[1], bytes(16).hex())

    def test_poll_without_local_data_answers_an_empty_frame(self):
        c = self.client()
        c.connect()
        self.assertEqual(c.receive(14, poll=True), b"[[0000000000]]")
        c.send(b"still open")       # the session goes on
        self.assertEqual(c.receive(10), b"still open")
        self.assertEqual(self.relay.log.wait_count(1, event="RECV")[0]["answer"], "empty-frame")


class BadClientMessagesTest(RelaySimCase):
    def test_bad_messages_end_the_tunnel(self):
        cases = [
            ("negative SEND length", CNATMessage(command=b"SEND", port=0xFFFFFFFF, value=1), "negative"),
            ("huge RECV length", CNATMessage(command=b"RECV", port=0x7FFFFFFF, value=1), "too large"),
            ("unknown command", CNATMessage(command=b"WHAT"), "unexpected relay command"),
        ]
        for i, (name, msg, reason) in enumerate(cases, start=1):
            with self.subTest(name):
                c = self.client()
                c.connect()
                c.sock.sendall(msg.pack())
                self.assertEqual(c.sock.recv(1), b"")
                self.assertIn(reason, self.relay.log.wait_count(i, event="end")[-1]["reason"])


class StreamRecvTest(RelaySimCase):
    target_payload = b"streamed without the session cipher" * 50

    def test_recv_below_one_streams_until_the_local_side_closes(self):
        for selector, expect in ((0, self.target_payload), (1, substitution.NATEncrypt(self.target_payload))):
            with self.subTest(selector=selector):
                c = self.client()
                c.connect()
                c.sock.sendall(CNATMessage(command=b"RECV", port=0, value=1, flags=selector, key=c.key_wire).pack())
                got = bytearray()
                while chunk := c.sock.recv(65536):
                    got += chunk
                self.assertEqual(bytes(got), expect)


class ContinuousTest(RelaySimCase):
    target_payload = bytes((i * 7) & 0xFF for i in range(1024))

    def test_local_bytes_go_down_in_512_byte_blocks_and_nothing_goes_up(self):
        c = self.client()
        c.connect()
        c.start_continuous()
        c.send_continuous(b"the recorder does not read this")
        raw = recv_exact(c.sock, 1024)
        self.assertEqual(raw, substitution.NATEncrypt(self.target_payload))   # substitution only on the way down
        self.assertEqual(c.sock.recv(1), b"")          # the local side closed: the tunnel ends
        ev = self.relay.log.wait_count(1, event="CERC")[0]
        self.assertEqual(ev["key"], c.key.hex())
        self.assertEqual(self.relay.log.wait_count(1, event="upstream-ignored")[0]["bytes"], 31)


class ContinuousShortLastBlockTest(RelaySimCase):
    target_payload = bytes(range(256)) * 4 + b"tail that never fills a block"

    def test_short_last_block_is_not_sent(self):
        c = self.client()
        c.connect()
        c.start_continuous()
        got = bytearray()
        while chunk := c.sock.recv(65536):
            got += chunk
        self.assertEqual(substitution.NATDecrypt(bytes(got)), bytes(range(256)) * 4)
        self.assertEqual(self.relay.log.wait_count(1, event="end")[0]["blocks"], 2)


class TunnelToRecorderSimTest(unittest.TestCase):
    def test_framed_request_through_the_tunnel(self):
        with RecorderSim(replies={"CheckServer": {"fields": {"Result": "1"}}}) as recorder, \
                RelaySim(targets=[f"{SERIAL}=*"]) as relay:
            port = recorder.ports[0]
            c = TunnelClient(relay.port, SERIAL, port=port)
            with c:
                c.send(framing.PrepareRequest(rm.CFastRequest().ServerCommand(1).Data()))
                head = c.receive(14)
                length, _ = framing.parse_header(head)
                reply = rm.parse(c.receive(length))
            self.assertEqual(reply.get("Result"), b"1")
            self.assertEqual(recorder.log.wait_count(1)[0]["command"], "CheckServer")
            self.assertEqual(relay.log.wait_count(1, event="connected")[0]["local_port"], port)


class CommandLineTest(unittest.TestCase):
    def test_ready_line_log_and_sigterm(self):
        target = LocalTarget()
        self.addCleanup(target.close)
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp, "relay.jsonl")
            proc = subprocess.Popen([sys.executable, str(TOOLS / "relay_sim.py"), "--port", "0",
                                     "--target", f"{SERIAL}={target.port}", "--log", str(log)],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=TOOLS)
            try:
                readable, _, _ = select.select([proc.stdout], [], [], IO_TIMEOUT)
                self.assertTrue(readable, "no READY line")
                line = proc.stdout.readline()
                self.assertRegex(line, r"^READY \d+\n$")
                with TunnelClient(int(line.split()[1]), SERIAL, port=80) as c:
                    c.send(b"ping")
                    self.assertEqual(c.receive(4), b"ping")
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(IO_TIMEOUT), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.communicate(timeout=IO_TIMEOUT)
            events = [json.loads(x)["event"] for x in log.read_text().splitlines()]
            self.assertEqual(events[:5], ["CONT", "CONR", "connected", "SEND", "RECV"])

    def test_bad_target_is_reported(self):
        proc = subprocess.run([sys.executable, str(TOOLS / "relay_sim.py"), "--target", "nonsense"],
                              capture_output=True, text=True, timeout=IO_TIMEOUT, cwd=TOOLS)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("SERIAL=PORT", proc.stderr)


if __name__ == "__main__":
    unittest.main()
