"""scripts/listening-port, which scripts/run asks for the RTSP-over-HTTP tunnel port the server
ended up on: the port the process itself listens on, not one another program holds."""

import os
import socket
import subprocess
import sys
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "listening-port")

# A child that listens on the ports given (0: any free one), prints them and waits for stdin
# to close.
LISTENER = r"""
import socket, sys
held = []
for port in sys.argv[1:]:
    s = socket.socket(socket.AF_INET6 if port.startswith("6:") else socket.AF_INET)
    s.bind(("::1" if port.startswith("6:") else "127.0.0.1", int(port.split(":")[-1])))
    s.listen()
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held), flush=True)
sys.stdin.read()
"""


class Listener:
    def __init__(self, *ports):
        self.proc = subprocess.Popen([sys.executable, "-c", LISTENER, *map(str, ports)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ports = [int(p) for p in self.proc.stdout.readline().split()]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ListeningPortTest(unittest.TestCase):
    def ask(self, pid, *ports):
        r = subprocess.run([sys.executable, TOOL, str(pid), *map(str, ports)], capture_output=True, text=True,
                           timeout=30)
        return r.returncode, r.stdout.strip()

    def test_the_first_port_the_process_itself_holds(self):
        other = Listener(0)  # another program holds the first choice
        server = Listener(0)
        try:
            first, second, unused = other.ports[0], server.ports[0], free_port()
            self.assertEqual(self.ask(server.proc.pid, first, second, unused), (0, str(second)))
            self.assertEqual(self.ask(server.proc.pid, unused, first), (1, ""))
            self.assertEqual(self.ask(other.proc.pid, second, first), (0, str(first)))
        finally:
            other.close()
            server.close()

    def test_ipv6_listeners_count(self):
        if not socket.has_ipv6:
            self.skipTest("no IPv6")
        server = Listener("6:0")
        try:
            if not server.ports:
                self.skipTest("no IPv6 loopback")
            self.assertEqual(self.ask(server.proc.pid, server.ports[0]), (0, str(server.ports[0])))
        finally:
            server.close()

    def test_a_process_that_is_gone_holds_nothing(self):
        server = Listener(0)
        port = server.ports[0]
        server.close()
        self.assertEqual(self.ask(server.proc.pid, port), (1, ""))


if __name__ == "__main__":
    unittest.main()
