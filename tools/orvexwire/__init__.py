"""Wire formats of the stream server's peers, written for the simulated recorder services and
relay: record messages and their framing, the tagged text cipher, the tunnel session cipher,
the relay message and the relay byte substitution."""
from . import ccrypto, commands, framing, nat_message, record_message, session_cipher, substitution
from .ccrypto import Decrypt, Encrypt
from .commands import CommandEnum, CommandString, c_lpszCommand
from .framing import KEEPALIVE, Frame, FrameError, PrepareRequest, ReceiveParserEx, Receiver, frame_header
from .nat_message import CNATMessage, recv_message
from .record_message import CFastRequest, RecordMessage, build_message, build_records, parse
from .session_cipher import OrvexDecryption, OrvexEncryption
from .substitution import NATDecrypt, NATEncrypt, load_tables

__all__ = [
    "ccrypto", "commands", "framing", "nat_message", "record_message", "session_cipher", "substitution",
    "Decrypt", "Encrypt", "CommandEnum", "CommandString", "c_lpszCommand", "KEEPALIVE", "Frame",
    "FrameError", "PrepareRequest", "ReceiveParserEx", "Receiver", "frame_header", "CNATMessage",
    "recv_message", "CFastRequest", "RecordMessage", "build_message", "build_records", "parse",
    "OrvexDecryption", "OrvexEncryption", "NATDecrypt", "NATEncrypt", "load_tables",
]
