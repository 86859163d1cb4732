#!/usr/bin/python3
"""Simulated directory-service login of the recorder: answers the record message "Login"
(server command 0) carrying "Username" and "Password". A known user with that password gets
"Result" "OK" and the password to use with the recorder database in "OrvexPassword"; anything
else gets "Result" "Failed". Names and passwords compare exactly.

Command line:
    directory_login_sim.py [--port N] [--account USER PASSWORD ORVEX_PASSWORD]... [--log FILE]
prints "READY <port>" once listening on 127.0.0.1 and runs until SIGTERM.

In-process use (tests):
    sim = DirectoryLoginSim(accounts={"alice": ("dir-pw", "recorder-pw")}).start()
    ... sim.port, sim.log.wait_count(1) ...
    sim.stop()
"""
from __future__ import annotations

import argparse
import sys
from typing import Iterable, Mapping

from orvexwire.loopback import run_cli
from recorder_sim import RecorderSim, ReplySpec, Request

LOGIN_COMMAND = "Login"


class DirectoryLoginSim:
    def __init__(self, accounts: Mapping[str, tuple[str, str]] | None = None, port: int = 0,
                 log_path: str | None = None) -> None:
        self.accounts: dict[str, tuple[str, str]] = dict(accounts or {})
        self._sim = RecorderSim(ports=[port], log_path=log_path)
        self._sim.handler(LOGIN_COMMAND)(self._login)
        self.log = self._sim.log

    @property
    def port(self) -> int:
        return self._sim.ports[0]

    def start(self) -> "DirectoryLoginSim":
        self._sim.start()
        return self

    def stop(self) -> None:
        self._sim.stop()

    def __enter__(self) -> "DirectoryLoginSim":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def answer(self, user: str | None, password: str | None) -> dict[str, str]:
        account = self.accounts.get(user) if user is not None else None
        if account is None or password is None or account[0] != password:
            return {"Result": "Failed"}
        return {"Result": "OK", "OrvexPassword": account[1]}

    def _login(self, request: Request) -> ReplySpec:
        def field(name: str) -> str | None:
            value = request.message.get(name)
            return None if value is None else value.decode("latin-1")
        return ReplySpec.from_json({"fields": self.answer(field("Username"), field("Password"))})


def parse_accounts(items: Iterable[list[str]]) -> dict[str, tuple[str, str]]:
    return {user: (password, orvex) for user, password, orvex in items}


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Simulated directory-service login (loopback only).")
    ap.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free port")
    ap.add_argument("--account", nargs=3, action="append", default=[],
                    metavar=("USER", "PASSWORD", "ORVEX_PASSWORD"),
                    help="a directory user, its password and the recorder password it maps to")
    ap.add_argument("--log", help="append one JSON line per request received to this file")
    args = ap.parse_args(argv)
    try:
        sim = DirectoryLoginSim(parse_accounts(args.account), args.port, args.log)
    except (OSError, ValueError) as e:
        print(f"directory_login_sim: {e}", file=sys.stderr)
        return 2
    sim.start()
    return run_cli([sim.port], sim.stop)


if __name__ == "__main__":
    sys.exit(main())
