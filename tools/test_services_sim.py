"""The recorder's services on their ports: CheckServer everywhere, the diagnostic channel flags,
the directory-service login, table overrides with faults, and the command line."""
from __future__ import annotations

import socket
import subprocess
import sys
import unittest
from pathlib import Path

from orvexwire import framing
from orvexwire import record_message as rm
from services_sim import SERVICES, ServicesSim

TOOLS = Path(__file__).resolve().parent
IO_TIMEOUT = 10.0


def ask(port: int, command: str, **fields) -> framing.Frame:
    req = rm.CFastRequest().Command(command)
    for k, v in fields.items():
        req.AddParam(k, v)
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        s.sendall(framing.PrepareRequest(req.Data()))
        return framing.ReceiveParserEx(s)


class ServicesSimTest(unittest.TestCase):
    def setUp(self):
        self.sim = ServicesSim(users=[("alice", "secret", "orvex-pw")], recording=[0, 3],
                               replies={"GetRelayStatus": {"fault": "close"}}).start()
        self.addCleanup(self.sim.stop)

    def test_check_server_on_every_port(self):
        for service in SERVICES:
            with self.subTest(service):
                msg = ask(self.sim.service_ports[service], "CheckServer").message
                self.assertEqual(msg.get("Result"), b"1")
                flags = [msg.get(f"Channel{i}Recording") for i in range(33)]
                if service == "diagnostic":
                    self.assertEqual(flags, [b"1" if i in (0, 3) else b"0" for i in range(33)])
                else:
                    self.assertEqual(flags, [None] * 33)
        self.assertEqual(len(self.sim.log.wait_count(len(SERVICES), command="CheckServer")), len(SERVICES))

    def test_login(self):
        port = self.sim.service_ports["login"]
        # Names and passwords compare exactly; a request without them is refused.
        cases = [({"Username": "alice", "Password": "secret"}, b"OK", b"orvex-pw"),
                 ({"Username": "alice", "Password": "wrong"}, b"Failed", None),
                 ({"Username": "alice", "Password": "SECRET"}, b"Failed", None),
                 ({"Username": "Alice", "Password": "secret"}, b"Failed", None),
                 ({"Username": "bob", "Password": "secret"}, b"Failed", None),
                 ({"Username": "alice"}, b"Failed", None),
                 ({}, b"Failed", None)]
        for fields, result, orvex in cases:
            with self.subTest(fields=fields):
                msg = ask(port, "Login", **fields).message
                self.assertEqual(msg.get("Result"), result)
                self.assertEqual(msg.get("OrvexPassword"), orvex)
        events = self.sim.log.wait_count(len(cases), command="Login")
        self.assertEqual(events[0]["fields"], {"Command": "Login", "Username": "alice", "Password": "secret"})
        self.assertEqual(events[0]["command_number"], 0)
        # Only the login service logs users in.
        self.assertEqual(ask(self.sim.service_ports["data"], "Login", Username="alice",
                             Password="secret").message.get("Result"), b"Failed")

    def test_table_faults_still_apply(self):
        with self.assertRaises((framing.FrameError, OSError)):
            ask(self.sim.service_ports["data"], "GetRelayStatus")
        faulty = ServicesSim(replies={"CheckServer": {"fault": "close"}}).start()
        self.addCleanup(faulty.stop)
        with self.assertRaises((framing.FrameError, OSError)):
            ask(faulty.service_ports["diagnostic"], "CheckServer")


class CommandLineTest(unittest.TestCase):
    def test_ready_line_lists_the_ports_in_order(self):
        p = subprocess.Popen([sys.executable, str(TOOLS / "services_sim.py"), "--user", "a:b:c"],
                             stdout=subprocess.PIPE, text=True)
        try:
            line = p.stdout.readline().split()
            self.assertEqual(line[0], "READY")
            ports = [int(x) for x in line[1:]]
            self.assertEqual(len(ports), len(SERVICES))
            msg = ask(ports[SERVICES.index("login")], "Login", Username="a", Password="b").message
            self.assertEqual(msg.get("OrvexPassword"), b"c")
        finally:
            p.terminate()
            self.assertEqual(p.wait(timeout=10), 0)

    def test_bad_user_is_refused(self):
        r = subprocess.run([sys.executable, str(TOOLS / "services_sim.py"), "--user", "nocolons"],
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
