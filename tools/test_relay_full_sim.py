"""The full relay simulator over loopback: log-on by serial and heartbeats, a client's tunnel
through a recorder's session connection, continuous-mode transcoding, the "TEST" echo."""
from __future__ import annotations

import socket
import threading
import unittest

from orvexwire.loopback import recv_exact
from orvexwire.nat_message import SIZE, CNATMessage, recv_message
from orvexwire.session_cipher import OrvexEncryption
from orvexwire.substitution import NATDecrypt
from orvexwire.tunnel_client import TunnelClient, TunnelRefused
from relay_full_sim import RelayFullSim

IO_TIMEOUT = 10.0
SERIAL = "0011AABBCCDD"


class FakeRecorder:
    """The recorder side of the relay, scripted: logs on, takes one "CONT", opens the session
    connection with "REPT" and hands the session socket to the test."""

    def __init__(self, relay_port: int, serial: str = SERIAL, interval: int = 10000) -> None:
        self.relay_port = relay_port
        self.control = socket.create_connection(("127.0.0.1", relay_port), timeout=IO_TIMEOUT)
        logi = CNATMessage(command=b"LOGI", port=7, value=interval).set_text24(serial.encode())
        logi.set_text40(b"shop")
        self.control.sendall(logi.pack())
        self.serial = serial

    def next_control(self) -> CNATMessage:
        buf = recv_exact(self.control, 8)
        if len(buf) < 8:
            raise ConnectionError("relay closed the control connection")
        if buf[4:8] == b"HKSD":
            return CNATMessage(command=b"HKSD")
        # A message cut short by a close fails in unpack instead of waiting forever.
        return CNATMessage.unpack(buf + recv_exact(self.control, SIZE - 8))

    def open_session(self) -> tuple[socket.socket, CNATMessage]:
        msg = self.next_control()
        while msg.command == b"HKSD":
            msg = self.next_control()
        assert msg.command == b"CONT", msg
        s = socket.create_connection(("127.0.0.1", self.relay_port), timeout=IO_TIMEOUT)
        s.sendall(CNATMessage(command=b"REPT", value=msg.value).set_text24(self.serial.encode()).pack())
        return s, msg

    def close(self) -> None:
        self.control.close()


class RelayFullSimTest(unittest.TestCase):
    def setUp(self):
        self.relay = RelayFullSim(heartbeat_ms=50).start()
        self.addCleanup(self.relay.stop)

    def recorder(self) -> FakeRecorder:
        rec = FakeRecorder(self.relay.port)
        self.addCleanup(rec.close)
        self.relay.log.wait_count(1, event="LOGI")
        return rec

    def test_logon_and_heartbeats(self):
        rec = self.recorder()
        ev = self.relay.log.events[0]
        self.assertEqual((ev["serial"], ev["alias"], ev["port"], ev["interval"]), (SERIAL, "shop", 7, 10000))
        self.assertTrue(self.relay.logged_on(SERIAL))
        self.assertEqual(rec.next_control().command, b"HKSD")
        rec.close()
        self.relay.log.wait_count(1, event="control-end")
        self.assertFalse(self.relay.logged_on(SERIAL))

    def test_unknown_serial_is_refused(self):
        client = TunnelClient(self.relay.port, "NOSUCH", port=22801, io_timeout=IO_TIMEOUT)
        self.addCleanup(client.close)
        with self.assertRaises(TunnelRefused):
            client.connect()

    def tunnel(self, port: int) -> tuple[TunnelClient, socket.socket, CNATMessage]:
        """A client connected through the relay to the fake recorder: the client, the recorder's
        session connection and the "CONT" that offered it."""
        rec = self.recorder()
        client = TunnelClient(self.relay.port, SERIAL, port=port, io_timeout=IO_TIMEOUT)
        self.addCleanup(client.close)
        t = threading.Thread(target=client.connect)
        t.start()
        session, cont = rec.open_session()
        self.addCleanup(session.close)
        t.join(IO_TIMEOUT)
        return client, session, cont

    def test_tunnel_pipes_both_ways(self):
        client, session, cont = self.tunnel(22810)
        self.assertEqual((cont.flags, cont.port40), (1, 0))
        conr = recv_message(session)
        self.assertEqual((conr.command, conr.port), (b"CONR", 22810))
        ip, port = conr.endpoint40
        self.assertEqual((ip, port), client.sock.getsockname())
        client.send(b"hello")
        head = CNATMessage.unpack(recv_exact(session, SIZE))
        self.assertEqual((head.command, head.length), (b"SEND", 5))
        self.assertEqual(client.cipher.decipher(recv_exact(session, 5)), b"hello")
        # Downstream bytes pass unchanged.
        session.sendall(client.cipher.encipher(b"world"))
        client.sock.sendall(CNATMessage(command=b"RECV", port=5, value=1, key=client.key_wire).pack())
        self.assertEqual(CNATMessage.unpack(recv_exact(session, SIZE)).command, b"RECV")
        self.assertEqual(client.cipher.decipher(recv_exact(client.sock, 5)), b"world")

    def test_continuous_blocks_are_transcoded_with_the_short_tail(self):
        client, session, _ = self.tunnel(22802)
        recv_message(session)                      # CONR
        client.start_continuous()
        self.assertEqual(CNATMessage.unpack(recv_exact(session, SIZE)).command, b"CERC")
        plain = bytes(range(256)) * 5 + b"tail!"   # two whole blocks and a short one
        enc = OrvexEncryption(client.key)
        session.sendall(enc.ProcessString(plain[:512]) + enc.ProcessString(plain[512:1024]) +
                        enc.ProcessString(plain[1024:]))
        session.close()
        got = b""
        while chunk := client.sock.recv(65536):
            got += chunk
        self.assertEqual(NATDecrypt(got), plain)

    def test_test_echo(self):
        msg = CNATMessage(command=b"TEST").set_text24(SERIAL.encode()).pack()
        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=IO_TIMEOUT) as s:
            s.sendall(msg)
            self.assertEqual(recv_message(s).pack(), msg)


if __name__ == "__main__":
    unittest.main()
