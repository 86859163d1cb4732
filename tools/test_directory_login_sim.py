"""The directory-login simulator over loopback: good and bad credentials, exact comparison,
requests without the fields, and the command line."""
from __future__ import annotations

import signal
import socket
import subprocess
import sys
import unittest
from pathlib import Path

from orvexwire import framing
from orvexwire import record_message as rm
from directory_login_sim import DirectoryLoginSim

TOOLS = Path(__file__).resolve().parent
IO_TIMEOUT = 10.0


def login(port: int, **fields) -> dict[str, str]:
    req = rm.CFastRequest().Command("Login")
    for k, v in fields.items():
        req.AddParam(k, v)
    with socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT) as s:
        s.sendall(framing.PrepareRequest(req.Data()))
        reply = framing.ReceiveParserEx(s).message
    return reply.row_dicts()[0]


class DirectoryLoginSimCase(unittest.TestCase):
    def test_answers(self):
        cases = [
            ({"Username": "alice", "Password": "dir-pw"}, {"Result": "OK", "OrvexPassword": "rec'pw"}),
            ({"Username": "alice", "Password": "DIR-PW"}, {"Result": "Failed"}),
            ({"Username": "Alice", "Password": "dir-pw"}, {"Result": "Failed"}),
            ({"Username": "bob", "Password": "dir-pw"}, {"Result": "Failed"}),
            ({"Username": "alice"}, {"Result": "Failed"}),
            ({}, {"Result": "Failed"}),
        ]
        with DirectoryLoginSim({"alice": ("dir-pw", "rec'pw")}) as sim:
            for fields, expected in cases:
                with self.subTest(fields=fields):
                    self.assertEqual(login(sim.port, **fields), expected)
            events = sim.log.wait_count(len(cases), command="Login")
            self.assertEqual(events[0]["fields"], {"Command": "Login", "Username": "alice", "Password": "dir-pw"})
            self.assertEqual(events[0]["command_number"], 0)

    def test_command_line(self):
        proc = subprocess.Popen([sys.executable, str(TOOLS / "directory_login_sim.py"),
                                 "--account", "carol", "pw", "rec"],
                                cwd=TOOLS, stdout=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline().split()
            self.assertEqual(line[0], "READY")
            port = int(line[1])
            self.assertEqual(login(port, Username="carol", Password="pw"), {"Result": "OK", "OrvexPassword": "rec"})
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=IO_TIMEOUT), 0)
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
