"""Known vectors and edge cases of the wire formats in orvexwire."""
from __future__ import annotations

import struct
import unittest
import zlib

from orvexwire import ccrypto, framing, substitution, tunnel
from orvexwire import record_message as rm
from orvexwire.commands import CommandEnum, CommandString, c_lpszCommand
from orvexwire.loopback import PeerClosed, read_exact, recv_exact
from orvexwire.nat_message import CNATMessage, recv_message
from orvexwire.session_cipher import OrvexDecryption, OrvexEncryption, aes_block_encrypt

EXAMPLE = b"Command\x04Channel\x05CloseChannelFile\x043\x05"
# RC4 keyed by the MD5 of the pass phrase over EXAMPLE, Base64: computed with OpenSSL's RC4.
EXAMPLE_ENCRYPTED = b"QRTB640ySv7aQd0V/d2kYMEb4O4GPSUb7hFFw1zgqO1wKJwdNtGt9g="


class RecordMessageTest(unittest.TestCase):
    def test_writer_known_bytes(self):
        cases = [
            ("example", [("Command", "CloseChannelFile"), ("Channel", 3)], EXAMPLE),
            # a name given a second time starts the next row for that column only
            ("sparse rows", [("X", 1), ("Y", 2), ("X", 3)], b"X\x04Y\x05" b"1\x042\x05" b"3\x05"),
            ("separators in a value", [("V", b"a\x05b\x04c")], b"V\x05a b c\x05"),
            ("empty value", [("A", ""), ("B", "x")], b"A\x04B\x05\x04x\x05"),
        ]
        for name, params, expected in cases:
            with self.subTest(name):
                req = rm.CFastRequest()
                for k, v in params:
                    req.AddParam(k, v)
                self.assertEqual(req.Data(), expected)

    def test_writer_rows_and_gaps(self):
        # A column missing before a row's last value is an empty field; after it, nothing.
        text = rm.build_message(["A", "B", "C"], [{"A": "1", "C": "3"}, {"B": "2"}, {}, {"A": "4"}])
        self.assertEqual(text, b"A\x04B\x04C\x05" b"1\x04\x043\x05" b"\x042\x05" b"4\x05")

    def test_server_command_uses_names(self):
        req = rm.CFastRequest()
        req.encrypt = True
        req.ServerCommand(112).AddParam("Channel", 3)
        self.assertTrue(req.encrypt)
        self.assertEqual(req.Data(), EXAMPLE_ENCRYPTED)
        self.assertEqual(CommandString(103), "CompressedRequest")
        self.assertEqual(CommandEnum("CheckServer"), 1)
        self.assertIsNone(CommandEnum("InvalidRequest"))   # entry 180 is not looked up
        self.assertIsNone(CommandEnum("checkserver"))
        self.assertEqual(len(c_lpszCommand), 181)

    def test_reader(self):
        msg = rm.parse(EXAMPLE + b"\0trailing bytes after the NUL are ignored")
        self.assertEqual(msg.names, [b"Command", b"Channel"])
        self.assertEqual(msg.get("command"), b"CloseChannelFile")   # names are case-insensitive
        self.assertEqual(msg.get("CHANNEL"), b"3")
        self.assertIsNone(msg.get("Missing"))
        self.assertFalse(msg.was_encrypted)

        only_names = rm.parse(b"A\x04B\x05")
        self.assertEqual(only_names.GetRecordCount(), 0)
        self.assertIsNone(only_names.get("A"))

        short = rm.parse(b"A\x04B\x05v\x05")
        self.assertEqual(short.GetColumnCount(), 2)
        self.assertEqual(short.get("B"), b"")
        self.assertEqual(short.row_dicts(), [{"A": "v", "B": ""}])

        unterminated = rm.parse(b"A\x05one\x05two")
        self.assertEqual(unterminated.GetRecordCount(), 2)
        self.assertEqual(unterminated.get("A", 1), b"two")

        self.assertEqual(rm.parse(b"").GetRecordCount(), 0)

    def test_encrypted_reads_like_plain(self):
        msg = rm.parse(EXAMPLE_ENCRYPTED)
        self.assertTrue(msg.was_encrypted)
        self.assertEqual(msg.records, rm.parse(EXAMPLE).records)


class CCryptoTest(unittest.TestCase):
    def test_md5_vectors(self):
        for data, digest in [(b"", "d41d8cd98f00b204e9800998ecf8427e"),
                             (b"abc", "900150983cd24fb0d6963f7d28e17f72"),
                             (b"message digest", "f96b697d7cb7938d525a2f31aaf161d0"),
                             (b"ZUD-EZORI", "35554f0d5fc3810c536afd8eaecbac5f")]:
            self.assertEqual(ccrypto.md5(data).hex(), digest)

    def test_rc4_vectors(self):
        for key, plain, cipher in [(b"Key", b"Plaintext", "bbf316e8d940af0ad3"),
                                   (b"Wiki", b"pedia", "1021bf0420"),
                                   (b"Secret", b"Attack at dawn", "45a01f645fc35b383552544b9bf5")]:
            self.assertEqual(ccrypto.rc4(key, plain).hex(), cipher)

    def test_base64(self):
        for plain, text in [(b"abc", b"YWJj"), (b"ab", b"YWI="), (b"a", b"YQ=="), (b"", b"")]:
            self.assertEqual(ccrypto.b64encode(plain), text)
            self.assertEqual(ccrypto.b64decode(text), plain)
        self.assertEqual(ccrypto.b64decode(b"YQ"), b"a")
        self.assertEqual(ccrypto.b64decode(b"YW\r\n J\tj"), b"abc")

    def test_tagged_texts(self):
        self.assertEqual(ccrypto.Encrypt(b""), b"QRTB640")
        self.assertEqual(ccrypto.Encrypt(b"", use_base64=False), b"KHCYNS5")
        self.assertEqual(ccrypto.Encrypt(EXAMPLE), EXAMPLE_ENCRYPTED)
        for text in [b"x", b"secret text", bytes(range(1, 256))]:
            for b64 in (True, False):
                with self.subTest(text=text[:8], b64=b64):
                    self.assertEqual(ccrypto.Decrypt(ccrypto.Encrypt(text, use_base64=b64)), text)
        self.assertEqual(ccrypto.Decrypt(b"QRTHEXT616263"), b"abc")
        self.assertEqual(ccrypto.Decrypt(b"QRTB640"), b"")
        # A wrong key yields garbage cut at its first zero byte, never an exception.
        self.assertNotEqual(ccrypto.Decrypt(ccrypto.Encrypt(b"hello"), b"other"), b"hello")


class SubstitutionTablesTest(unittest.TestCase):
    def test_committed_tables_are_inverse_pairs(self):
        tables = substitution.load_tables()
        self.assertEqual(set(tables), set(substitution.TABLE_NAMES))
        data = bytes(range(256))
        self.assertEqual(substitution.NATDecrypt(substitution.NATEncrypt(data)), data)
        self.assertNotEqual(substitution.NATEncrypt(data), data)

    def test_broken_definitions_are_refused(self):
        good = substitution.tables_path().read_text()
        cases = {
            "missing table": good.replace("RelayDecrypt", "SomethingElse"),
            "short table": good.replace("0xF4, 0xFA,", "0xF4,", 1),
            "not a permutation": good.replace("0xF4, 0xFA,", "0xF4, 0xF4,", 1),
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(substitution.TableError):
                substitution.parse_tables(text)


class SessionCipherTest(unittest.TestCase):
    def test_aes_fips197_vectors(self):
        self.assertEqual(aes_block_encrypt(bytes(range(16)), bytes.fromhex("00112233445566778899aabbccddeeff")).hex(),
                         "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(aes_block_encrypt(bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c"),
                                           bytes.fromhex("3243f6a8885a308d313198a2e0370734")).hex(),
                         "3925841d02dc09fbdc118597196a0b32")

    def test_blocks_then_substituted_tail(self):
        key = bytes(range(16))
        table = substitution.load_tables()["SessionEncrypt"]
        data = bytes(range(100, 137))   # two blocks and a 5-byte tail
        out = OrvexEncryption(key).ProcessString(data)
        self.assertEqual(len(out), len(data))
        self.assertEqual(out[:16], aes_block_encrypt(key, data[:16]))
        self.assertEqual(out[16:32], aes_block_encrypt(key, data[16:32]))   # no chaining
        self.assertEqual(out[32:], bytes(table[b] for b in data[32:]))
        short = bytes(15)
        self.assertEqual(OrvexEncryption(key).ProcessString(short), bytes([table[0]]) * 15)

    def test_round_trip_all_tail_lengths(self):
        key = b"0123456789abcdef"
        enc, dec = OrvexEncryption(key), OrvexDecryption(key)
        for n in range(0, 49):
            data = bytes((7 * i) & 0xFF for i in range(n))
            self.assertEqual(dec.ProcessString(enc.ProcessString(data)), data, n)
        with self.assertRaises(ValueError):
            OrvexEncryption(b"short")

    def test_key_wire_form_and_continuous_transcoding(self):
        key = bytes(range(16, 32))
        relay_encrypt = substitution.load_tables()["RelayEncrypt"]
        wire = tunnel.key_wire_form(key)
        self.assertEqual(wire, bytes(relay_encrypt[b] for b in key))
        self.assertEqual(tunnel.key_from_wire(wire), key)
        plain = bytes((i * 13) & 0xFF for i in range(512))
        block = OrvexEncryption(key).ProcessString(plain)
        self.assertEqual(tunnel.transcode_continuous_block(block, OrvexDecryption(key)),
                         substitution.NATEncrypt(plain))
        with self.assertRaises(ValueError):
            tunnel.transcode_continuous_block(block[:500], OrvexDecryption(key))


class NATMessageTest(unittest.TestCase):
    def test_new_message(self):
        self.assertEqual(CNATMessage().pack(), b"HHHHUKDN" + bytes(64))

    def test_field_offsets(self):
        msg = CNATMessage(command=b"SEND", address=0x01020304, port=0x11223344, value=1, flags=0x80000001,
                          key=bytes(range(0xA0, 0xB0)))
        raw = msg.pack()
        self.assertEqual(len(raw), 72)
        self.assertEqual(raw[4:8], b"SEND")
        self.assertEqual(struct.unpack_from("<IIII", raw, 8), (0x01020304, 0x11223344, 1, 0x80000001))
        self.assertEqual(raw[12:16], bytes.fromhex("44332211"))   # little-endian
        self.assertEqual(raw[24:40], bytes(range(0xA0, 0xB0)))
        self.assertEqual(CNATMessage.unpack(raw), msg)

    def test_text_and_endpoint_fields(self):
        msg = CNATMessage(command=b"REPT").set_text24(b"ABCDEFGHIJKLMNOPQRST").set_text40(b"target")
        raw = msg.pack()
        self.assertEqual(raw[24:40], b"ABCDEFGHIJKLMNOP")   # full: no terminating NUL
        self.assertEqual(raw[40:72], b"target".ljust(32, b"\0"))
        self.assertEqual(CNATMessage().set_text40(b"N" * 40).pack()[40:72], b"N" * 31 + b"\0")
        ep = CNATMessage(command=b"CONR").set_endpoint40("10.1.2.3", 8080).pack()
        self.assertEqual(ep[40:46], bytes([3, 2, 1, 10]) + struct.pack("<H", 8080))
        self.assertEqual(CNATMessage.unpack(ep).endpoint40, ("10.1.2.3", 8080))
        with self.assertRaises(ValueError):
            CNATMessage.unpack(bytes(71))


class ScriptedSocket:
    """Stands in for a socket whose reads return exactly the given chunks, in order."""

    def __init__(self, chunks: list[bytes]) -> None:
        self.chunks = list(chunks)

    def recv(self, n: int) -> bytes:
        if not self.chunks:
            return b""
        head = self.chunks.pop(0)
        if len(head) > n:
            self.chunks.insert(0, head[n:])
        return head[:n]


class ExactReadTest(unittest.TestCase):
    def test_exact_and_cut_short(self):
        cases = [  # chunks the peer sends before closing, bytes asked, bytes read
            ([b"ab", b"cd", b"ef"], 5, b"abcde"),
            ([b"abc"], 3, b"abc"),
            ([b"ab"], 5, b"ab"),                  # closed early: what came, no error
            ([], 2, b""),
        ]
        for chunks, n, expected in cases:
            self.assertEqual(recv_exact(ScriptedSocket(chunks), n), expected, (chunks, n))
            if len(expected) == n:
                self.assertEqual(read_exact(ScriptedSocket(chunks), n), expected, (chunks, n))
            else:   # the strict form: an error both as a connection error and as an end of file
                with self.assertRaises(PeerClosed) as cm:
                    read_exact(ScriptedSocket(chunks), n)
                self.assertIsInstance(cm.exception, ConnectionError)
                self.assertIsInstance(cm.exception, EOFError)
        self.assertIsNone(recv_message(ScriptedSocket([bytes(71)])))   # a message cut short


def read_frame(stream: bytes | list[bytes]) -> framing.Frame:
    """ReceiveParserEx over a byte stream (one chunk) or over a list of chunks."""
    return framing.ReceiveParserEx(framing.Receiver(ScriptedSocket(stream if isinstance(stream, list) else [stream])))


class FramingTest(unittest.TestCase):
    def test_header_table(self):
        body = b"A\x05b\x05"
        long_body = b"A\x05" + b"x" * 17 + b"\x05"
        cases = [
            ("ten digits", b"[[0000000004]]" + body, b"b"),
            ("short header, the body makes up the 14 bytes", b"[[20]]" + long_body, b"x" * 17),
            ("short header, body shorter than bytes already read", b"[[4]]" + body + b"y" * 5, None),
            ("length zero", b"[[0000000000]]", None),
            ("eleven digits", b"[[00000000004]]" + body, None),
            ("no closing brackets", b"[[0000000004xx" + body, None),
            ("sign before the digits", b"[[-000000004]]" + body, None),
            ("header cut short", b"[[00000", None),
            ("body cut short", b"[[0000000010]]" + body, None),
        ]
        for name, stream, value in cases:
            with self.subTest(name):
                if value is not None:
                    self.assertEqual(read_frame(stream).message.get("A"), value)
                else:
                    with self.assertRaises(framing.FrameError):
                        read_frame(stream)
        self.assertEqual(framing.frame_header(5), b"[[0000000005]]")

    def test_compressed_layout(self):
        text = EXAMPLE + b"".join(b"x\x04%d\x05" % i for i in range(40))
        frame = framing.PrepareRequest(text, 1)
        packed = zlib.compress(text, 1)
        header = (b"Command\x04UncompressedLength\x04CompressedLength\x05"
                  b"CompressedRequest\x04%d\x04%d\x05" % (len(text), len(packed)))
        self.assertEqual(frame, b"[[%010d]]" % len(header) + header + packed)
        got = read_frame(frame)
        self.assertTrue(got.compressed)
        self.assertEqual(got.text, text)
        self.assertEqual(got.message.GetRecordCount(), 41)
        self.assertEqual(got.message.get("Channel", 40), b"39")
        self.assertEqual(framing.PrepareRequest(EXAMPLE), b"[[%010d]]" % len(EXAMPLE) + EXAMPLE)

    def test_compressed_faults(self):
        text = EXAMPLE * 4
        cases = {
            "inflated text longer than announced": framing.PrepareRequest(text, 1, uncompressed_length=len(text) - 1),
            "zero uncompressed length": framing.PrepareRequest(text, 1, uncompressed_length=0),
            "corrupt stream": framing.PrepareRequest(text, 1)[:-6] + b"\xff" * 6,
            "compressed bytes cut short": framing.PrepareRequest(text, 1)[:-3],
        }
        for name, stream in cases.items():
            with self.subTest(name), self.assertRaises(framing.FrameError):
                read_frame(stream)

    def test_keepalive_only_as_whole_first_chunk(self):
        reply = framing.PrepareRequest(EXAMPLE)
        frame = read_frame([framing.KEEPALIVE, reply])
        self.assertEqual(frame.keepalives, 1)
        self.assertEqual(frame.message.get("Channel"), b"3")
        with self.assertRaises(framing.FrameError):   # glued to the frame it is data
            read_frame(framing.KEEPALIVE + reply)
        with self.assertRaises(framing.FrameError):   # later in the read it is data too
            read_frame([reply[:3], framing.KEEPALIVE, reply[3:]])


if __name__ == "__main__":
    unittest.main()
