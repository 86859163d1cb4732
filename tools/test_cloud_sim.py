"""The cloud-service simulator over loopback: sub-command replies in plain and compressed
frames, row replies, the health report, fault injection and the command line."""
from __future__ import annotations

import socket
import subprocess
import sys
import unittest
from pathlib import Path

from orvexwire import framing
from orvexwire import record_message as rm
from cloud_sim import CloudSim

TOOLS = Path(__file__).resolve().parent
IO_TIMEOUT = 10.0


def farlink(sub: int, level: int = 1, **fields) -> bytes:
    req = rm.CFastRequest().ServerCommand(138)
    req.AddParam("SubCommand", sub)
    for k, v in fields.items():
        req.AddParam(k, v)
    return framing.PrepareRequest(req.Data(), level)


def exchange(port: int, frame: bytes, timeout: float = IO_TIMEOUT) -> framing.Frame:
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(frame)
        return framing.ReceiveParserEx(s)


class CloudSimTest(unittest.TestCase):
    def setUp(self):
        self.sim = CloudSim(relays=[{"address": "127.0.0.1", "port": 4000, "idx": 7},
                                    {"address": "127.0.0.2", "port": 443, "idx": 9}]).start()
        self.addCleanup(self.sim.stop)

    def test_sub_commands(self):
        self.sim.taken_aliases.add("taken")
        self.sim.change_alias = "newname"
        cases = [
            (0, {}, {"Command": "FarlinkCommand", "SubCommand": "0", "Result": "1", "ID": "4242",
                     "ExternalIP": "203.0.113.7", "ChangeAlias": "newname"}),
            (3, {"Alias": "taken"}, {"Result": "-1"}),
            (3, {"Alias": "free"}, {"Result": "1"}),
            (10, {"RelayIdx": 7}, {"Result": "1"}),
        ]
        for level in (0, 1):
            for sub, fields, want in cases:
                with self.subTest(sub=sub, fields=fields, level=level):
                    got = exchange(self.sim.ports[0], farlink(sub, level, MAC="001122334455", **fields))
                    row = got.message.row_dicts()[0]
                    self.assertEqual({k: row.get(k) for k in want}, want)
                    self.assertTrue(got.compressed)
        self.assertEqual(len(self.sim.requests_of(3)), 4)

    def test_row_replies(self):
        relays = exchange(self.sim.ports[0], farlink(9, MAC="x")).message.row_dicts()
        self.assertEqual([(r["relay_address"], r["relay_port"], r["relay_idx"]) for r in relays],
                         [("127.0.0.1", "4000", "7"), ("127.0.0.2", "443", "9")])
        hosted = exchange(self.sim.ports[0], farlink(15, MAC="x")).message.row_dicts()
        self.assertEqual([(r["address"], r["port"]) for r in hosted], [("127.0.0.1", str(self.sim.ports[0]))])

    def test_health_report_is_answered(self):
        text = rm.CFastRequest().Command("GetInfoforZRMonitor").AddParam("Cameras", 4).Data()
        got = exchange(self.sim.ports[0], framing.PrepareRequest(text, 1))
        self.assertEqual(got.message.get("Result"), b"1")
        self.assertEqual(self.sim.requests_of(None)[0]["fields"]["Cameras"], "4")

    def test_faults(self):
        for fault in ("close", "empty", "wrong_command", "hang"):
            with self.subTest(fault=fault):
                self.sim.add_fault(0, fault)
                with socket.create_connection(("127.0.0.1", self.sim.ports[0]), timeout=IO_TIMEOUT) as s:
                    s.sendall(farlink(0))
                    if fault == "hang":
                        s.settimeout(0.3)
                        with self.assertRaises(socket.timeout):
                            s.recv(1)
                        continue
                    data = b""
                    while chunk := s.recv(65536):
                        data += chunk
                if fault == "close":
                    self.assertEqual(data, b"")
                elif fault == "empty":
                    self.assertEqual(data, b"[[0000000000]]")
                else:
                    msg = framing.ReceiveParserEx(framing.Receiver(None, data)).message
                    self.assertEqual(msg.get("Command"), b"SomeOtherCommand")
        # Faults are used once: the next request is answered normally.
        self.assertEqual(exchange(self.sim.ports[0], farlink(0)).message.get("Result"), b"1")

    def test_command_line(self):
        proc = subprocess.Popen([sys.executable, str(TOOLS / "cloud_sim.py"), "--relay", "127.0.0.1:5000:3",
                                 "--compress", "0"], stdout=subprocess.PIPE, text=True, cwd=TOOLS)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.wait, IO_TIMEOUT)
        self.addCleanup(proc.terminate)
        port = int(proc.stdout.readline().split()[1])
        got = exchange(port, farlink(9))
        self.assertFalse(got.compressed)
        self.assertEqual(got.message.row_dicts()[0]["relay_idx"], "3")


if __name__ == "__main__":
    unittest.main()
