#!/usr/bin/python3
"""A remote client that reaches a recorder through a relay and runs a script of tunnel steps,
printing one line per step; for tests of the recorder's tunnel sessions.

Command line:
    tunnel_probe.py --relay PORT --serial SERIAL --port WANTED [--timeout-ms N] [--io-timeout S] STEP...
Steps:
    echo:LEN[:SUB]  "SEND" LEN pattern bytes, then "RECV" LEN: prints "echo LEN ok" when the
                    same bytes come back (the far end echoes)
    send:LEN[:SUB]  "SEND" LEN pattern bytes: prints "send LEN"
    recv:LEN[:SUB]  "RECV" LEN bytes: prints "recv LEN <hex>"
    poll            "RECV" with the poll bit for 14 bytes: prints "poll <text>"
    key:HEX         switch to another session key: prints "key"
    cerc            continuous mode, read until the tunnel closes: prints "cerc <count> <hex>"
    raw:HEX         send these bytes as they are: prints "raw"
    closed          read until the relay closes the tunnel: prints "closed <bytes>"
The payload pattern is byte i = (i * 31 + LEN) & 0xFF. Exit status 0 when every step worked;
a step that fails prints "error <step> <reason>" and exits 1. "CONN" prints "refused", exit 3.
"""
from __future__ import annotations

import argparse
import sys

from orvexwire.substitution import NATDecrypt
from orvexwire.tunnel_client import TunnelClient, TunnelRefused


def pattern(n: int) -> bytes:
    return bytes((i * 31 + n) & 0xFF for i in range(n))


def run_step(client: TunnelClient, step: str) -> str:
    name, _, rest = step.partition(":")
    args = rest.split(":") if rest else []
    if name in ("echo", "send", "recv"):
        n = int(args[0])
        sub = int(args[1]) if len(args) > 1 else 0
        if name in ("echo", "send"):
            client.send(pattern(n), substitute=sub)
            if name == "send":
                return f"send {n}"
        got = client.receive(n, substitute=sub)
        if name == "recv":
            return f"recv {n} {got.hex()}"
        if got != pattern(n):
            raise ValueError(f"echo of {n} bytes differs")
        return f"echo {n} ok"
    if name == "poll":
        return "poll " + client.receive(14, poll=True).decode("latin-1")
    if name == "key":
        client.set_key(bytes.fromhex(args[0]))
        return "key"
    if name == "cerc":
        client.start_continuous()
        data = b""
        while chunk := client.sock.recv(65536):
            data += chunk
        plain = NATDecrypt(data)
        return f"cerc {len(plain)} {plain.hex()}"
    if name == "raw":
        client.sock.sendall(bytes.fromhex(args[0]))
        return "raw"
    if name == "closed":
        total = 0
        while chunk := client.sock.recv(65536):
            total += len(chunk)
        return f"closed {total}"
    raise ValueError(f"unknown step {step!r}")


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Tunnel client script runner (loopback only).")
    ap.add_argument("--relay", type=int, required=True)
    ap.add_argument("--serial", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--timeout-ms", type=int, default=30000, help="time-out field of the CONR")
    ap.add_argument("--key", help="session key (hex); random by default")
    ap.add_argument("--io-timeout", type=float, default=20.0, help="seconds any one read may wait")
    ap.add_argument("steps", nargs="*")
    args = ap.parse_args(argv)
    client = TunnelClient(args.relay, args.serial, args.port, timeout_ms=args.timeout_ms,
                          key=bytes.fromhex(args.key) if args.key else None, io_timeout=args.io_timeout)
    try:
        client.connect()
    except TunnelRefused:
        print("refused", flush=True)
        return 3
    except OSError as e:
        print(f"error connect {e}", flush=True)
        return 1
    try:
        for step in args.steps:
            try:
                print(run_step(client, step), flush=True)
            except (OSError, ValueError, ConnectionError) as e:
                print(f"error {step} {e}", flush=True)
                return 1
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
