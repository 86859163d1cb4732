"""Plumbing shared by the simulated peers: loopback-only listeners with one thread per
connection, exact reads, draining and quiet shutdowns of their sockets, a JSON-lines event log
that tests can wait on, and the CLI conventions (READY line, clean exit on SIGTERM)."""
from __future__ import annotations

import json
import selectors
import signal
import socket
import sys
import threading
from typing import Callable, Iterable, Self

LOOPBACK = "127.0.0.1"


class EventLog:
    """Records kept in memory and, optionally, appended to a file one JSON object per line."""

    def __init__(self, path: str | None = None) -> None:
        self._cond = threading.Condition()
        self._events: list[dict] = []
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, event: dict) -> None:
        line = json.dumps(event, sort_keys=False)
        with self._cond:
            self._events.append(event)
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()
            self._cond.notify_all()

    @property
    def events(self) -> list[dict]:
        with self._cond:
            return list(self._events)

    def wait_for(self, predicate: Callable[[list[dict]], bool], timeout: float = 10.0) -> list[dict]:
        """Block until `predicate(events)` holds; TimeoutError with the events seen otherwise."""
        with self._cond:
            if not self._cond.wait_for(lambda: predicate(self._events), timeout):
                raise TimeoutError(f"condition not met; events: {self._events!r}")
            return list(self._events)

    def wait_count(self, n: int, timeout: float = 10.0, **match) -> list[dict]:
        def pick(evs: list[dict]) -> list[dict]:
            return [e for e in evs if all(e.get(k) == v for k, v in match.items())]
        self.wait_for(lambda evs: len(pick(evs)) >= n, timeout)
        return pick(self.events)

    def close(self) -> None:
        with self._cond:
            if self._file:
                self._file.close()
                self._file = None


ConnectionHandler = Callable[[socket.socket, int], None]


class LoopbackServer:
    """Listens on 127.0.0.1 only; hands each accepted connection to `handler(conn, local_port)`
    on its own thread. stop() closes the listeners and every open connection."""

    def __init__(self, ports: Iterable[int], handler: ConnectionHandler, name: str = "sim") -> None:
        self._handler = handler
        self._name = name
        self._listeners: list[socket.socket] = []
        for p in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((LOOPBACK, p))
            except OSError:
                s.close()
                self._close_listeners()
                raise
            s.listen(64)
            s.setblocking(False)
            self._listeners.append(s)
        self.ports = [s.getsockname()[1] for s in self._listeners]
        self._lock = threading.Lock()
        self._conns: set[socket.socket] = set()
        self._extra: set[socket.socket] = set()     # sockets a handler opened itself
        self._threads: set[threading.Thread] = set()
        self._idle = threading.Condition(self._lock)
        self._stopping = threading.Event()
        self._wake_r, self._wake_w = socket.socketpair()
        self._accept_thread: threading.Thread | None = None

    def _close_listeners(self) -> None:
        for s in self._listeners:
            s.close()

    def start(self) -> "LoopbackServer":
        self._accept_thread = threading.Thread(target=self._accept_loop, name=f"{self._name}-accept",
                                               daemon=True)
        self._accept_thread.start()
        return self

    def _accept_loop(self) -> None:
        sel = selectors.DefaultSelector()
        for s in self._listeners:
            sel.register(s, selectors.EVENT_READ)
        sel.register(self._wake_r, selectors.EVENT_READ)
        try:
            while not self._stopping.is_set():
                for key, _ in sel.select():
                    if key.fileobj is self._wake_r:
                        return
                    lst: socket.socket = key.fileobj  # type: ignore[assignment]
                    try:
                        conn, _ = lst.accept()
                    except (BlockingIOError, InterruptedError):
                        continue
                    except OSError:
                        if self._stopping.is_set():
                            return
                        continue
                    conn.setblocking(True)
                    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    self._spawn(conn, lst.getsockname()[1])
        finally:
            sel.close()

    def _spawn(self, conn: socket.socket, port: int) -> None:
        with self._lock:
            if self._stopping.is_set():
                conn.close()
                return
            t = threading.Thread(target=self._run, args=(conn, port), name=f"{self._name}-{port}",
                                 daemon=True)
            self._conns.add(conn)
            self._threads.add(t)
        t.start()

    def _run(self, conn: socket.socket, port: int) -> None:
        try:
            self._handler(conn, port)
        except Exception as e:  # a handler bug must not take the server down
            print(f"{self._name}: connection handler failed: {e!r}", file=sys.stderr, flush=True)
        finally:
            with self._lock:
                self._conns.discard(conn)
                self._threads.discard(threading.current_thread())
                self._idle.notify_all()
            try:
                conn.close()
            except OSError:
                pass

    def track(self, sock: socket.socket) -> None:
        """Have stop() shut `sock` down too, so a handler blocked reading it wakes up."""
        with self._lock:
            self._extra.add(sock)
        if self._stopping.is_set():
            shutdown_quietly(sock)

    def untrack(self, sock: socket.socket) -> None:
        with self._lock:
            self._extra.discard(sock)

    @property
    def active_connections(self) -> int:
        with self._lock:
            return len(self._conns)

    def wait_idle(self, timeout: float = 10.0) -> bool:
        """Wait until no connection is being served."""
        with self._lock:
            return self._idle.wait_for(lambda: not self._conns, timeout)

    @property
    def stopping(self) -> threading.Event:
        return self._stopping

    def stop(self, timeout: float = 5.0) -> None:
        if self._stopping.is_set():
            return
        self._stopping.set()
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass
        if self._accept_thread:
            self._accept_thread.join(timeout)
        self._close_listeners()
        with self._lock:
            conns = list(self._conns) + list(self._extra)
            threads = list(self._threads)
        for c in conns:
            shutdown_quietly(c)
        for t in threads:
            t.join(timeout)
        self._wake_r.close()
        self._wake_w.close()


class SimulatedPeer:
    """Life cycle shared by the simulated peers: their LoopbackServer (`_server`) and their
    EventLog (`log`), both set up by the subclass."""

    _server: LoopbackServer
    log: EventLog

    def start(self) -> Self:
        self._server.start()
        return self

    def stop(self) -> None:
        self._server.stop()
        self.log.close()

    def wait_idle(self, timeout: float = 10.0) -> bool:
        return self._server.wait_idle(timeout)

    @property
    def active_connections(self) -> int:
        return self._server.active_connections

    def __enter__(self) -> Self:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()


def recv_exact(sock: socket.socket, n: int) -> bytes:
    """n bytes, or fewer when the peer closes first; socket errors and time-outs propagate."""
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(min(n - len(buf), 65536))
        if not chunk:
            break
        buf += chunk
    return bytes(buf)


class PeerClosed(ConnectionError, EOFError):
    """The peer closed the connection in the middle of something that had to be read whole."""


def read_exact(sock: socket.socket, n: int) -> bytes:
    """Exactly n bytes; PeerClosed when the peer closes first; socket errors and time-outs propagate."""
    buf = recv_exact(sock, n)
    if len(buf) < n:
        raise PeerClosed(f"peer closed after {len(buf)} of {n} bytes")
    return buf


def drain_until_closed(conn: socket.socket, timeout: float | None) -> None:
    """Half-close, then read until the peer closes (at most `timeout` seconds per read; 0 or None:
    no limit), so that bytes it sent late cannot turn our close into a reset that destroys what we
    sent and it has not read yet. Errors end the wait quietly."""
    try:
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(timeout or None)
        while conn.recv(4096):
            pass
    except OSError:
        pass


def shutdown_quietly(sock: socket.socket) -> None:
    """Ends both directions (which wakes a thread blocked on the socket); an error is ignored."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def run_cli(server_ports: list[int], stop: Callable[[], None]) -> int:
    """Print the READY line, then block until SIGTERM/SIGINT and stop the server."""
    done = threading.Event()

    def on_signal(signum, frame):  # noqa: ARG001
        done.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    print("READY " + " ".join(str(p) for p in server_ports), flush=True)
    while not done.wait(0.5):
        pass
    stop()
    return 0
