#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/) from valid inputs of
each format, built with the simulated peers' wire formats (tools/orvexwire). Run again after
a format changes; files that a fuzzer run kept (crash reproducers) are left alone."""
import hashlib
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from orvexwire import ccrypto, framing  # noqa: E402  (the simulators' wire formats)
from orvexwire.nat_message import CNATMessage  # noqa: E402
from orvexwire.record_message import build_records  # noqa: E402

SEALING_KEY = ccrypto.md5(ccrypto.ENCRYPT_HASH)


def token_half(text):
    # The token cipher is keyed by the pass phrase's own characters.
    return ccrypto.rc4(ccrypto.ENCRYPT_HASH, text).hex().upper().encode()


def access_token(user, password):
    return token_half(user) + ccrypto.ENCRYPT_V4 + token_half(password)


def record(names, *rows):
    return build_records([names, *rows])


def frame(body):
    return framing.PrepareRequest(body)


def compressed_frame(text):
    return framing.PrepareRequest(text, 6)   # zlib's default level


def live_frame(picture, motion=False, checksum=0xFFFF):
    header = struct.pack("<IIfdIIIII", 40 + len(picture), checksum, 5.0, 46000.5, 0, 250, 1,
                         1 if motion else 0, 0)
    data = b"\xff\xd8" + b"\x00" * 38 + picture
    return b"SYNC" + header + data + (bytes(range(256)) + bytes(140) if motion else b"")


def nat(command, **fields):
    return CNATMessage(command=command, address=0x7F000001, **fields).pack()


def index_block(frames, media=3):
    header = struct.pack("<iiiiddB", 1000, frames, 1, 0, 10.0, 100.0, media)
    records = b""
    for i in range(frames):
        rec = bytearray(1664)
        struct.pack_into("<IIII", rec, 0, 1, i * 5000, 5000, 0)
        struct.pack_into("<d", rec, 24, 46000.0 + i / 86400.0)
        struct.pack_into("<Q", rec, 56, i)
        rec[80:] = b"\x80" * (1664 - 80)
        records += bytes(rec)
    return header + records


def index_file_v6(frames):
    block = index_block(frames)
    block += struct.pack("<I", sum(block) & 0xFFFFFFFF)
    stored = zlib.compress(block, 1)
    return (struct.pack("<iII", -6, len(block), len(stored)) + stored + hashlib.md5(stored).digest())


def index_file_old(frames):
    name = b"C:\\footage\\cam01\\0001.mjpg"
    out = struct.pack("<iddiB", 1000, 100.0, 10.0, frames, len(name)) + name + struct.pack("<II", 1, 0)
    for i in range(frames):
        out += struct.pack("<IIIdI", i * 5000, 5000, 0, 46000.0 + i / 86400.0, 0)
    return out


HTTP = [
    b"\x00GET /live?camera=1&fps=5&quality=80 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    b"Authorization: Basic YWRtaW46c2VjcmV0\r\nUser-Agent: Mozilla/5.0 (X11; Linux) Firefox/115.0\r\n\r\n",
    b"\x00GET /index.html HTTP/1.1\r\nReferer: http://h/other.html\r\n\r\n",
    b"\x00GET /playback?camera=2&start=2026-12-12%2010:00:00&end=2026-12-12%2011:00:00&access_token="
    + access_token(b"admin", b"secret") + b" HTTP/1.0\r\n\r\n",
    b"\x01POST /xml HTTP/1.1\r\nContent-Length: 11\r\nAuthorization:basic dXNlcjpwYXNz\r\n\r\nhello=world",
    b"\x04 /live?camera=3 HTTP/1.1\r\n\r\n",
    b"\x02GET /live?camera=4 HTTP/1.1\r\n\r\n",
]

LOGIN = [
    b"YWRtaW46c2VjcmV0",
    b"dXNlcjpwYXNz\0GET /live?user=admin HTTP/1.1\r\n\r\n",
    access_token(b"admin", b"secret"),
    b"camera=\0GET /live?camera=12&fps=-3 HTTP/1.1\r\n\r\n",
    b"Zm9vOg==",
    b"[1.5, 10)",
    b"(infinite,5]",
    b"jQuery_123.cb$",
]

RECORDS = [
    frame(record([b"Command", b"Camera"], [b"GetCameraSettings", b"1"])),
    frame(record([b"Name", b"Value", b"Enabled"], [b"fps", b"5", b"1"], [b"quality", b"80", b"0"],
                 [b"rate", b"12.5"])),
    compressed_frame(record([b"Command", b"Text"], [b"PTZCommand", b"x" * 200])),
    frame(ccrypto.Encrypt(record([b"Command", b"User"], [b"Logon", b"admin"]))),
    frame(b"Command\x04Camera\x05CheckServer\x042"),
    b"[[0000000000]]" + frame(record([b"Status"], [b"OK"])),
]

LIVE = [
    b"\x00HTBT" + live_frame(b"\x11" * 64) + b"HTBT" + live_frame(b"\x22" * 32, motion=True) + b"STOP",
    b"\x10" + b"$KEEPALIVE$\0" + live_frame(b"\x33" * 16) + b"NOSN" + b"BLNK" + live_frame(b"\x44" * 8),
    b"\x01NOST",
    b"\x02" + live_frame(b"\x55" * 10, checksum=sum(b"\xff\xd8" + b"\x00" * 38 + b"\x55" * 10)),
]

# The first byte of a made-up file: bit 0 set, bits 1-3 the version (-2 - n), 0x10 the
# count taken from the size, 0x20 compressed.
INDEX = [
    b"\x00" + index_file_v6(2),
    b"\x00" + index_file_old(3),
    b"\x09" + index_block(1),                         # -6, plain
    b"\x39" + index_block(2),                         # -6, compressed, counted
    b"\x13" + index_block(0) + bytes(64 + 396 * 4),   # -3, counted
    b"\x11" + index_block(0) + bytes(2 * 464),        # -2, counted
]

NAT = [
    b"\x00" + nat(b"CONA", port=554, value=30000),
    b"\x00" + nat(b"CONN"),
    b"\x00" + nat(b"TEST", key=b"00A0C9123456", name=b"relay.example") + nat(b"CERC", value=1, key=bytes(range(16))),
    b"\x01" + nat(b"SEND", port=6, flags=1) + b"abcdef" + nat(b"RECV", port=4, flags=0x80000000) + b"\x01\x02\x03\x04",
    b"\x00" + nat(b"CONR", port=8000, value=60000, name=struct.pack("<IH", 0x0A000001, 5123)),
    # The control connection: heartbeats, then session requests.
    b"\x02" + b"HHHHHKSD" + b"HHHHHKSD" + nat(b"CONT", port=8000, value=77, flags=1, name=struct.pack("<H", 8443)),
]



def session(relay, local=b"", refuse=False):
    return bytes([1 if refuse else 0]) + struct.pack("<H", len(local)) + local + relay


def client(ip=0x0A000001, port=5123):
    return struct.pack("<IH", ip, port)


# A relay session: the relay's messages, and what the local service answers.
SESSION = [
    session(nat(b"CONR", port=22802, value=60000, name=client()) + nat(b"SEND", port=32, key=bytes(range(16)))
            + bytes(range(32)) + nat(b"RECV", port=4, key=bytes(range(16))), local=b"\x01\x02\x03\x04"),
    session(nat(b"CONR", port=22801, name=client(0xC0A80002, 80)) + nat(b"RECV", flags=0x80000000)
            + nat(b"RECV", flags=2), local=b"[[0000000010]]Status\x04OK\x05"),
    session(nat(b"CONR", port=8000, value=5000) + nat(b"CERC", key=b"k" * 16), local=bytes(600)),
    session(nat(b"CONR", port=554) + nat(b"SEND", port=5, flags=1) + b"\x01\x02\x03\x04\x05", refuse=True),
    session(nat(b"SEND", port=3) + b"abc"),
    session(nat(b"TEST") + nat(b"CONR", port=22810) + nat(b"CONR", port=22805) + nat(b"SEND", port=1 << 20)),
]


def reply(names, *rows):
    return frame(record(names, *rows))


CLOUD = [
    reply([b"Command", b"SubCommand", b"Result", b"ID", b"ExternalIP", b"ChangeAlias", b"Shutdown"],
          [b"FarlinkCommand", b"0", b"1", b"81604378625", b"203.0.113.7", b"front-shop", b"70315862"]),
    reply([b"Command", b"SubCommand", b"Result"], [b"FarlinkCommand", b"0", b"0"]),
    reply([b"address", b"port"], [b"10.1.2.3", b"22700"], [b"cloud.example", b"443"], [b"bad", b"70000"]),
    reply([b"relay_address", b"relay_port", b"relay_idx", b"relay_interval"],
          [b"relay1.example", b"443", b"3", b"30"], [b"192.0.2.9", b"8443", b"4", b"60"]),
    reply([b"Result"], [b"-2"]),
    compressed_frame(record([b"address", b"port"], *[[b"h%d.example" % i, b"%d" % (80 + i)] for i in range(40)])),
]

CRYPTO = [
    ccrypto.Encrypt(b"Command\x04User\x05Logon\x04admin\x05"),
    ccrypto.Encrypt(b"secret password", use_base64=False),
    b"QRTHEXT" + b"hello".hex().upper().encode(),
    b"QRT-HEX" + ccrypto.rc4(SEALING_KEY, b"old").hex().upper().encode(),
    b"QRTTECH" + ccrypto.rc4(SEALING_KEY, b"older"),
    token_half(b"admin"),
    b"YWRtaW46c2VjcmV0\r\nZm9v\r\n",
    b"Zm9vYg",
]

TSQL = [
    b"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'pa''ss', N'', N'', N''",
    b"EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '0A1B', @level = 20",
    b"WAITFOR DELAY '00:00:01'",
    b"SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit",
    b"SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > 12 AND error_level = 30",
    b"SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name "
    b"like 'SOFTWARE\\Orvex\\%' AND user_name = 'admin'",
    b"SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
    b"footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion * "
    b"2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d WHERE "
    b"e.camera_number=3  AND record_motion = 1  AND alarm_mask & 4 = 4   AND (e.end_time >= '2026-12-12 10:00:00' "
    b"AND e.start_time <='2026-12-12 11:00:00')  AND (e.directory_id = d.idx) ORDER BY e.start_time, e.idx",
]

# Parameter sets as an H.264 encoder writes them (high 4:4:4 with timing, baseline).
SPS = [
    bytes.fromhex("67f4000d919b28283f6022000003000200000300641e28532c"),
    bytes.fromhex("67f4001f919b280a00b76022000003000200000300641e30632c"),
    bytes.fromhex("6742c00cd9016096c044000003000400000300783c50a920"),
]

CORPORA = {
    "CHTTPRequestFuzz": HTTP,
    "HTTPLoginFuzz": LOGIN,
    "RecordMessageFuzz": RECORDS,
    "CLiveStreamFuzz": LIVE,
    "CDvrFileIndexFuzz": INDEX,
    "CNATMessageFuzz": NAT,
    "CCryptoFuzz": CRYPTO,
    "TSqlParserFuzz": TSQL,
    "H264SpsFuzz": SPS,
    "CNATDVRSessionTCPFuzz": SESSION,
    "COrvexConnectDVRFuzz": CLOUD,
}

if __name__ == "__main__":
    for target, seeds in CORPORA.items():
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for n, seed in enumerate(seeds):
            with open(os.path.join(directory, "seed-%02d" % n), "wb") as f:
                f.write(seed)
