#!/usr/bin/python3
"""Side-by-side figures of the stream server and the servers users would pick instead, in one
run on one machine. Started by bench/run (which installs the peers and builds the server).

    bench.py --build DIR --clip FILE.h264 --clips DIR --out DIR [--window S] [--quick]

Every figure is measured here, now, for both sides on the same input: absolute numbers on a
shared machine mean little, their ratios do. CPU is the process's user + system time from
/proc/<pid>/stat over a fixed window, divided by what it delivered in that window.
"""
from __future__ import annotations

import argparse
import base64
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PY = "/usr/bin/python3"
USER = "admin:admin"
# The day of the footage the playback scenario makes and plays.
PLAYBACK_DAY = "2026-03-01"
TICK = os.sysconf("SC_CLK_TCK")
HERE = Path(__file__).resolve().parent


# --- processes and /proc ---------------------------------------------------------------------

def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_block(n: int = 8) -> int:
    """The first of n consecutive free loopback ports (the RTSP front end listens on one
    port per instance, from its base up)."""
    for _ in range(200):
        base = free_port()
        if base + n > 65535:
            continue
        socks = []
        try:
            for p in range(base, base + n):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                socks.append(s)
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise SystemExit("no block of free loopback ports")


def wait_port(port: int, timeout: float = 30.0) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Proc:
    """A peer or the server, its output in a log file, stopped by its own pid."""

    def __init__(self, name: str, cmd: list[str], logdir: Path, env: dict | None = None, cwd: str | None = None,
                 ready_line: bool = False) -> None:
        self.name = name
        self.log = open(logdir / f"{name}.log", "w")
        self.p = subprocess.Popen(cmd, stdout=subprocess.PIPE if ready_line else self.log, stderr=self.log,
                                  env=env, cwd=cwd, text=True, start_new_session=True)
        self.ready = None
        if ready_line:
            self.ready = self.p.stdout.readline().strip()

    @property
    def pid(self) -> int:
        return self.p.pid

    def alive(self) -> bool:
        return self.p.poll() is None

    def stop(self) -> None:
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK   # utime, stime


def rss_mb(pid: int) -> float:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def sleep_until(t: float) -> None:
    while (d := t - time.monotonic()) > 0:
        time.sleep(min(d, 0.5))


def threads(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def measure(pid: int, start: float, end: float) -> dict:
    """CPU seconds of pid within [start, end], its largest RSS and thread count there."""
    sleep_until(start)
    c0 = cpu_seconds(pid)
    peak = rss_mb(pid)
    most = threads(pid)
    while time.monotonic() < end:
        time.sleep(min(0.25, max(0.0, end - time.monotonic())))
        peak = max(peak, rss_mb(pid))
        most = max(most, threads(pid))
    return {"cpu_s": cpu_seconds(pid) - c0, "rss_peak_mb": peak, "threads_peak": most}


def run_window(pid: int, client_cmd: list[str] | None, warmup: float, window: float) -> dict:
    """Clients (if any) from now until the window ends; CPU of pid over the window."""
    start = time.monotonic() + warmup
    end = start + window
    client = None
    if client_cmd:
        client = subprocess.Popen(client_cmd + ["--start", f"{start:.3f}", "--end", f"{end:.3f}"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    m = measure(pid, start, end)
    out: dict = {}
    if client:
        try:
            stdout, stderr = client.communicate(timeout=window + warmup + 60)
            out = json.loads(stdout.strip().splitlines()[-1]) if stdout.strip() else {"error": stderr[-500:]}
        except (subprocess.TimeoutExpired, json.JSONDecodeError, IndexError) as e:
            client.kill()
            out = {"error": str(e)}
    out.update(m)
    out["window_s"] = window
    frames = out.get("frames", 0)
    out["cpu_ms_per_frame"] = out["cpu_s"] * 1000.0 / frames if frames else None
    out["cpu_percent"] = 100.0 * out["cpu_s"] / window
    return out


# --- the server and its peers ----------------------------------------------------------------

class Rig:
    def __init__(self, args) -> None:
        self.args = args
        self.build = Path(args.build).resolve()
        self.out = Path(args.out).resolve()
        self.logs = self.out / "logs"
        self.logs.mkdir(parents=True, exist_ok=True)
        self.root = self.out / "root"
        self.procs: list[Proc] = []
        self.server: Proc | None = None
        self.http_port = free_port()
        self.rtsp_port = free_block()
        self.tunnel_ports = [free_block() for _ in range(3)]
        self.send_log = self.out / "send.log"
        self.env = dict(os.environ)

    def start(self, name: str, cmd: list[str], **kw) -> Proc:
        p = Proc(name, cmd, self.logs, **kw)
        self.procs.append(p)
        return p

    def stop(self, p: Proc | None) -> None:
        if p:
            p.stop()
            if p in self.procs:
                self.procs.remove(p)

    def stop_all(self) -> None:
        for p in reversed(list(self.procs)):
            self.stop(p)

    def seed(self, *args: str) -> None:
        subprocess.run([str(self.build / "platform/odbc/orvex-sql-seed"), *args], check=True, env=self.env,
                       stdout=subprocess.DEVNULL)

    def peers(self) -> None:
        """memcached, the SQL stand-in with its demo seed, the simulated live port (32 H.264
        cameras of the clip) answering the recorder's channel list too."""
        shutil.rmtree(self.root, ignore_errors=True)
        for d in ("opt/Dunmere/ORVEX/lib", "opt/Dunmere/ORVEX/bin", "opt/Dunmere/ORVEX/resources", "var/opt/mssql"):
            (self.root / d).mkdir(parents=True, exist_ok=True)
        (self.root / "var/opt/mssql/mssql.conf").write_text("[network]\ntcpport = 1433\n")
        for f in (ROOT / "resources").iterdir():
            shutil.copy(f, self.root / "opt/Dunmere/ORVEX/resources")
        for f in (self.build / "platform/lang").glob("lang_*.so"):
            shutil.copy(f, self.root / "opt/Dunmere/ORVEX/lib")
        self.env.update({"ORVEX_SYSROOT": str(self.root), "ODBCSYSINI": str(self.build / "odbc"),
                         "ORVEX_SQL_DATA_DIR": str(self.root / "var/opt/mssql/standin")})
        self.seed("demo", "Bench-sa-1", "admin", "admin")
        mc_port = free_port()
        self.start("memcached", ["memcached", "-l", "127.0.0.1", "-p", str(mc_port), "-U", "0", "-m", "64",
                                 "-u", "root"])
        wait_port(mc_port)
        self.env["ORVEX_ENDPOINT_MEMCACHED"] = f"127.0.0.1:{mc_port}"
        # Camera 3 sends motion JPEG, as in scripts/run: its RTSP clients get it re-encoded.
        live = [f"--channel={i}={'mjpeg' if i == 2 else 'h264'}" for i in range(32)]
        feed = self.start("feed", [PY, str(HERE / "feed.py"), "--send-log", str(self.send_log), "--port", "0",
                                   "--diagnostic-port", "0", "--clips", self.args.clips, "--size", "1280x720",
                                   *live], ready_line=True)
        ports = feed.ready.split()
        if len(ports) != 3:
            raise SystemExit(f"the live simulator did not start: {feed.ready!r}")
        self.live_port, self.diag_port = int(ports[1]), int(ports[2])
        self.seed("setting", "Local Machine", "Orvex DVR\\IPPorts\\", "Live", f"dword:{self.live_port}")
        self.seed("setting", "Local Machine", "Orvex DVR\\IPPorts\\", "Diagnostic", f"dword:{self.diag_port}")
        self.env["ORVEX_ENDPOINT_HTTP"] = f"127.0.0.1:{self.http_port}"
        self.env["ORVEX_ENDPOINT_RTSP"] = f"127.0.0.1:{self.rtsp_port}"
        for i, p in enumerate(self.tunnel_ports, 1):
            self.env[f"ORVEX_ENDPOINT_RTSPTUNNEL{i}"] = f"127.0.0.1:{p}"

    def start_server(self) -> Proc:
        self.stop(self.server)
        env = dict(self.env)
        for kv in self.args.server_env or []:
            k, _, v = kv.partition("=")
            env[k] = v
        self.server = self.start("streamserver", [str(self.build / "streamserver")], env=env, cwd=str(self.out))
        if not wait_port(self.http_port, 60):
            raise SystemExit("the stream server did not open its HTTP port; see " + str(self.logs))
        return self.server

    def camera_ready(self, timeout: float = 30.0) -> bool:
        """A snapshot of camera 1 comes back as a JPEG (the recorder's channel list is in)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if fetch_jpeg(self.http_port, "/jpg?camera=1"):
                return True
            time.sleep(0.5)
        return False


def fetch_jpeg(port: int, path: str, user: str | None = USER) -> bytes | None:
    auth = f"Authorization: Basic {base64.b64encode(user.encode()).decode()}\r\n" if user else ""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\n{auth}\r\n".encode())
            data = b""
            while chunk := s.recv(1 << 16):
                data += chunk
    except OSError:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    if b" 200 " not in head.split(b"\r\n", 1)[0] or not body.startswith(b"\xff\xd8"):
        return None
    return body


def mjpeg_cmd(url: str, viewers: int, user: str | None = USER, marks: bool = False) -> list[str]:
    cmd = [PY, str(HERE / "mjpeg_viewers.py"), "--url", url, "--viewers", str(viewers)]
    if user:
        cmd += ["--user", user]
    return cmd + (["--marks"] if marks else [])


def rtsp_cmd(url: str, clients: int, user: str | None = None, clip: str | None = None) -> list[str]:
    cmd = [PY, str(HERE / "rtsp_clients.py"), "--url", url, "--clients", str(clients)]
    if user:
        cmd += ["--user", user]
    return cmd + (["--clip", clip] if clip else [])


# --- scenarios -------------------------------------------------------------------------------

def scenario_fanout(rig: Rig, results: dict) -> None:
    """MJPEG fan-out of camera 1 at full size, quality 75, against motion fed the same H.264
    over RTSP."""
    a = rig.args
    src_port = free_port()
    source = rig.start("rtsp_source", [PY, str(HERE / "rtsp_source.py"), "--clip", a.clip, "--port", str(src_port)],
                       ready_line=True)
    motion_dir = Path(tempfile.mkdtemp(prefix="motion-", dir=rig.out))
    motion_port = free_port()
    conf = motion_dir / "motion.conf"
    conf.write_text("\n".join([
        "daemon off", "setup_mode off", "log_level 4", f"target_dir {motion_dir}",
        f"netcam_url rtsp://127.0.0.1:{src_port}/clip", "netcam_params rtsp_transport=tcp",
        "width 1280", "height 720", "framerate 25", "picture_output off", "movie_output off",
        f"stream_port {motion_port}", "stream_localhost on", "stream_quality 75", "stream_maxrate 25",
        "stream_motion off", "stream_auth_method 0", "webcontrol_port 0", ""]))
    motion = rig.start("motion", ["motion", "-n", "-c", str(conf)], cwd=str(motion_dir))
    wait_port(motion_port, 30)
    rows = []
    for n in a.viewers:
        ours = run_window(rig.server.pid, mjpeg_cmd(f"http://127.0.0.1:{rig.http_port}/live?camera=1&fps=25&quality=75", n),
                          a.warmup + n / 50, a.window)
        peer = run_window(motion.pid, mjpeg_cmd(f"http://127.0.0.1:{motion_port}/", n, user=None),
                          a.warmup + n / 50, a.window)
        rows.append({"viewers": n, "server": ours, "motion": peer})
        log(f"fan-out {n:>3}: server {fmt(ours['cpu_ms_per_frame'])} ms/frame ({ours.get('frames', 0)} frames), "
            f"motion {fmt(peer['cpu_ms_per_frame'])} ms/frame ({peer.get('frames', 0)} frames)")
    results["mjpeg_fanout"] = rows
    rig.stop(motion)
    rig.stop(source)


def scenario_rtsp(rig: Rig, results: dict) -> None:
    """RTSP passthrough of camera 1 against a bare GStreamer RTSP server fed the same access
    units through appsrc, and against VLC serving the same stream. RTP goes over UDP for all
    three: VLC's RTSP server refuses interleaved TCP."""
    a = rig.args
    src_port = free_port()
    source = rig.start("rtsp_source", [PY, str(HERE / "rtsp_source.py"), "--clip", a.clip, "--port", str(src_port)],
                       ready_line=True)
    vlc_port = free_port()
    # VLC will not run as root; it reads the clip as an elementary stream at 25 fps, looping.
    vlc = rig.start("vlc", ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cvlc", "-q",
                            "--no-audio", "--loop", "--demux", "h264", "--h264-fps", "25", a.clip_copy,
                            "--sout", f"#rtp{{sdp=rtsp://127.0.0.1:{vlc_port}/clip}}", "--sout-keep"])
    wait_port(vlc_port, 30)
    idle_threads = threads(rig.server.pid)
    rows = []
    for n in a.clients:
        # One client costs each server a tenth of a CPU second or so a window, counted in 10 ms
        # ticks: a window three times as long, for all three, keeps the ratio out of the noise.
        window = a.window * 3 if n == 1 else a.window
        ours = run_window(rig.server.pid, rtsp_cmd(f"rtsp://127.0.0.1:{rig.rtsp_port}/{a.rtsp_path}", n, USER),
                          a.warmup + n / 25, window)
        gst = run_window(source.pid, rtsp_cmd(f"rtsp://127.0.0.1:{src_port}/clip", n), a.warmup + n / 25, window)
        vl = run_window(vlc.pid, rtsp_cmd(f"rtsp://127.0.0.1:{vlc_port}/clip", n), a.warmup + n / 25, window)
        rows.append({"clients": n, "server": ours, "gstreamer": gst, "vlc": vl, "server_idle_threads": idle_threads})
        log(f"rtsp {n:>3}: server {fmt(ours['cpu_ms_per_frame'])} ms/frame ({ours.get('frames', 0)}), "
            f"gstreamer {fmt(gst['cpu_ms_per_frame'])} ({gst.get('frames', 0)}), vlc {fmt(vl['cpu_ms_per_frame'])} "
            f"({vl.get('frames', 0)}); server threads {idle_threads} idle, {ours.get('threads_peak')} at most")
    results["rtsp_passthrough"] = rows
    rig.stop(vlc)
    rig.stop(source)
    # Last: camera 3's stream (decoded for re-encoding) keeps the server busy for a while after.
    results["rtsp_reencode"] = rtsp_reencode(rig)


def rgb_64x36(cmd_input: list[str], data: bytes | None = None) -> bytes | None:
    """A picture scaled to 64x36 as RGB bytes, from ffmpeg's input arguments (the 10th picture
    of a stream, past any stand-in a new stream may start with)."""
    first = "eq(n\\,0)" if data is not None else "gte(n\\,10)"
    r = subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-nostdin", *cmd_input, "-vf",
                        f"select={first},scale=64:36",
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                       input=data, capture_output=True, timeout=60)
    return r.stdout if len(r.stdout) == 64 * 36 * 3 else None


def colour_difference(a: bytes | None, b: bytes | None) -> float | None:
    """The largest of the three channels' mean absolute differences (0-255)."""
    if not a or not b:
        return None
    n = len(a) // 3
    return max(sum(abs(a[i * 3 + c] - b[i * 3 + c]) for i in range(n)) / n for c in range(3))


def rtsp_reencode(rig: Rig) -> dict:
    """Camera 3 (motion JPEG, re-encoded for RTSP) against its own JPEG, beside camera 1
    (H.264, passed through); and what ffmpeg warns about while decoding 12 s of camera 3."""
    out = {}
    for camera in (1, 3):
        url = f"rtsp://{USER}@127.0.0.1:{rig.rtsp_port}/ch{camera}"
        rtsp = rgb_64x36(["-rtsp_transport", "tcp", "-i", url])
        jpeg = fetch_jpeg(rig.http_port, f"/jpg?camera={camera}")
        out[f"ch{camera}_colour_diff"] = colour_difference(rtsp, rgb_64x36(["-f", "image2pipe", "-i", "-"], jpeg)
                                                           if jpeg else None)
    r = subprocess.run(["ffmpeg", "-hide_banner", "-v", "warning", "-nostdin", "-rtsp_transport", "tcp", "-i",
                        f"rtsp://{USER}@127.0.0.1:{rig.rtsp_port}/ch3", "-t", "12", "-f", "null", "-"],
                       capture_output=True, text=True, timeout=90)
    bad = [line for line in r.stderr.splitlines()
           if re.search(r"corrupt decoded frame|conceal|non[- ]monotonic", line, re.IGNORECASE)]
    out["ch3_ffmpeg_warnings"] = len(bad)
    out["ch3_ffmpeg_lines"] = bad[:10]
    log(f"re-encode: colour difference ch1 {fmt(out['ch1_colour_diff'])}, ch3 {fmt(out['ch3_colour_diff'])}; "
        f"ffmpeg warnings on ch3 {len(bad)}")
    return out


def clip_marks(clip: str) -> dict[int, int]:
    """Box position -> clip index, from the clip's own pictures."""
    sys.path.insert(0, str(HERE))
    from mjpeg_viewers import clip_mark
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", clip, "-q:v", "3",
                        f"{d}/f%03d.jpg"], check=True)
        table = {}
        for i, f in enumerate(sorted(Path(d).glob("f*.jpg"))):
            m = clip_mark(f.read_bytes())
            if m is not None:
                table.setdefault(m, i)
        return table


def latencies(marks: list, send_log: Path, to_index: dict[int, int] | None) -> list[float]:
    sends: dict[int, list[int]] = {}
    for line in send_log.read_text().split("\n"):
        if line:
            t, i = line.split()
            sends.setdefault(int(i), []).append(int(t))
    out = []
    for recv_ns, mark in marks:
        i = to_index.get(mark) if to_index is not None else mark
        if i is None or i not in sends:
            continue
        before = [t for t in sends[i] if t <= recv_ns]
        if before:
            out.append((recv_ns - max(before)) / 1e6)
    return out


def pct(values: list[float], p: float) -> float | None:
    if not values:
        return None
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


def scenario_latency(rig: Rig, results: dict) -> None:
    """Added latency, simulator send to client receive, MJPEG and RTSP, 25 fps on loopback."""
    a = rig.args
    to_index = clip_marks(a.clip)
    out = {}
    mj = run_window(rig.server.pid, mjpeg_cmd(f"http://127.0.0.1:{rig.http_port}/live?camera=1&fps=25&quality=75", 1,
                                              marks=True), a.warmup, a.window)
    lat = latencies(mj.pop("marks", []), rig.send_log, to_index)
    out["mjpeg"] = {"samples": len(lat), "p50_ms": pct(lat, 50), "p99_ms": pct(lat, 99), "max_ms": max(lat or [0]),
                    "frames": mj.get("frames"), "all_ms": [round(x, 2) for x in lat]}
    rt = run_window(rig.server.pid, rtsp_cmd(f"rtsp://127.0.0.1:{rig.rtsp_port}/{a.rtsp_path}", 1, USER, clip=a.clip),
                    a.warmup, a.window)
    lat = latencies(rt.pop("marks", []), rig.send_log, None)
    out["rtsp"] = {"samples": len(lat), "p50_ms": pct(lat, 50), "p99_ms": pct(lat, 99), "max_ms": max(lat or [0]),
                   "frames": rt.get("frames"), "all_ms": [round(x, 2) for x in lat]}
    results["latency"] = out
    log(f"latency: MJPEG p50 {fmt(out['mjpeg']['p50_ms'])} p99 {fmt(out['mjpeg']['p99_ms'])} ms "
        f"({out['mjpeg']['samples']}), RTSP p50 {fmt(out['rtsp']['p50_ms'])} p99 {fmt(out['rtsp']['p99_ms'])} ms "
        f"({out['rtsp']['samples']})")


def wrk(url: str, headers: list[str], connections: int, seconds: int) -> dict:
    cmd = ["wrk", "-t", "4", "-c", str(connections), "-d", f"{seconds}s", "--latency"]
    for h in headers:
        cmd += ["-H", h]
    r = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=seconds + 60)
    m = re.search(r"Requests/sec:\s*([\d.]+)", r.stdout)
    non2xx = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", r.stdout)
    errors = re.search(r"Socket errors:.*", r.stdout)
    return {"requests_per_s": float(m.group(1)) if m else None, "non_2xx": int(non2xx.group(1)) if non2xx else 0,
            "socket_errors": errors.group(0) if errors else "", "raw": r.stdout[-600:]}


def scenario_snapshots(rig: Rig, results: dict) -> None:
    """Snapshot requests per second, a connection per request, against nginx serving a JPEG of
    the same size from disk."""
    a = rig.args
    jpeg = fetch_jpeg(rig.http_port, "/jpg?camera=1&quality=75")
    www = rig.out / "www"
    www.mkdir(exist_ok=True)
    (www / "snap.jpg").write_bytes(jpeg or b"\xff\xd8" + bytes(60000))
    os.chmod(www, 0o755)
    os.chmod(www / "snap.jpg", 0o644)
    port = free_port()
    conf = rig.out / "nginx.conf"
    conf.write_text(f"""worker_processes auto;
daemon off;
pid {rig.out}/nginx.pid;
error_log {rig.logs}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {rig.out}/nginx-tmp;
  server {{ listen 127.0.0.1:{port}; root {www}; location / {{ }} }}
}}
""")
    nginx = rig.start("nginx", ["nginx", "-c", str(conf), "-p", str(rig.out)])
    wait_port(port)
    auth = "Authorization: Basic " + base64.b64encode(USER.encode()).decode()
    ours = wrk(f"http://127.0.0.1:{rig.http_port}/jpg?camera=1&quality=75", ["Connection: close", auth],
               a.wrk_connections, int(a.window))
    peer = wrk(f"http://127.0.0.1:{port}/snap.jpg", ["Connection: close"], a.wrk_connections, int(a.window))
    rig.stop(nginx)
    results["snapshots"] = {"jpeg_bytes": len(jpeg or b""), "connections": a.wrk_connections, "server": ours,
                            "nginx": peer}
    log(f"snapshots: server {fmt(ours['requests_per_s'])} req/s (non-2xx {ours['non_2xx']}), "
        f"nginx {fmt(peer['requests_per_s'])} req/s")


def scenario_index(rig: Rig, results: dict) -> None:
    """Recording index load against plain zlib inflate of the same file (Google Benchmark): the
    six-minute file, and a version -2 file of a million records made by orvex-recgen, whose
    load also reports the resident memory it adds."""
    big = rig.out / "index-1m.Idx"
    subprocess.run([str(rig.build / "tools/recgen/orvex-recgen"), "--index-only", str(big), "--frames", "1000000",
                    "--index-version", "-2", "--fps", "25"], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, ORVEX_BENCH_INDEX=str(big))
    r = subprocess.run([str(rig.build / "bench/orvex_bench"),
                        "--benchmark_filter=BM_IndexLoad|BM_ZlibInflate", "--benchmark_repetitions=5",
                        "--benchmark_format=json"], capture_output=True, text=True, timeout=900, env=env)
    data = json.loads(r.stdout)
    med = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    rate = lambda name: med.get(name, {}).get("bytes_per_second")
    load, inflate = rate("BM_IndexLoad"), rate("BM_ZlibInflate")
    given = med.get("BM_IndexLoadGiven", {})
    ms = lambda b: b.get("real_time") if b else None
    results["index_load"] = {"load_bytes_per_s": load, "inflate_bytes_per_s": inflate,
                             "m1_load_ms": ms(given), "m1_inflate_ms": ms(med.get("BM_ZlibInflateGiven")),
                             "m1_rss_peak_growth_mb": given.get("rss_peak_growth_mb"),
                             "m1_rss_kept_mb": given.get("rss_kept_mb"), "m1_file_bytes": given.get("file_bytes")}
    big.unlink(missing_ok=True)
    i = results["index_load"]
    log(f"index load: {fmt(load / 1e6 if load else None)} MB/s, inflate {fmt(inflate / 1e6 if inflate else None)} MB/s; "
        f"1 M records {fmt(i['m1_load_ms'])} ms (inflate {fmt(i['m1_inflate_ms'])} ms), "
        f"resident growth {fmt(i['m1_rss_peak_growth_mb'])} MB peak")


def make_footage(rig: Rig) -> None:
    """Three minutes of recordings of camera 1 (320x240, 10 fps), files, index files and rows."""
    subprocess.run(["bash", str(ROOT / "scripts/make-demo-footage"), str(rig.build), str(rig.root / "footage"),
                    "--cameras", "1", "--minutes", "3", "--start", PLAYBACK_DAY + " 10:00:00"], check=True,
                   env=rig.env, stdout=subprocess.DEVNULL)


def http_get(port: int, path: str) -> bytes:
    auth = base64.b64encode(USER.encode()).decode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nAuthorization: Basic {auth}\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    return data


def scenario_playback(rig: Rig, results: dict) -> None:
    """Playback pushes (GETIMAGES) of recorded footage: the time from the request to the first
    picture, each push on a session of its own, at frames spread over the recording."""
    times = []
    day = PLAYBACK_DAY
    for i in range(20):
        reply = http_get(rig.http_port, f"/playback?cmd=STARTSESSION&camera=1&from={day}%2010:00:00&to={day}%2010:03:00")
        m = re.search(rb"NEWsession:(\d+)", reply)
        if not m:
            log(f"playback: no session ({reply[-200:]!r})")
            break
        session = int(m.group(1))
        auth = base64.b64encode(USER.encode()).decode()
        frame = 1 + i * 80
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", rig.http_port), timeout=10) as s:
            s.sendall(f"GET /playback?cmd=GETIMAGES&session={session}&frame={frame} HTTP/1.0\r\n"
                      f"Authorization: Basic {auth}\r\n\r\n".encode())
            data = b""
            while b"\xff\xd8" not in data:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
            if b"\xff\xd8" in data:
                times.append(1000 * (time.monotonic() - start))
        http_get(rig.http_port, f"/playback?cmd=STOPSESSION&session={session}")
    results["playback"] = {"pushes": len(times), "first_picture_p50_ms": pct(times, 50),
                           "first_picture_p95_ms": pct(times, 95), "all_ms": [round(t, 1) for t in times]}
    log(f"playback: first picture p50 {fmt(pct(times, 50))} p95 {fmt(pct(times, 95))} ms over {len(times)} pushes")


def scenario_memory_idle(rig: Rig, results: dict) -> None:
    time.sleep(rig.args.settle)
    results["memory"] = {"idle_rss_mb": rss_mb(rig.server.pid)}
    log(f"idle RSS {results['memory']['idle_rss_mb']:.1f} MB")


def scenario_memory_32(rig: Rig, results: dict) -> None:
    """32 cameras, one viewer each, full rate: the largest RSS over the window, on the server that
    ran every scenario before (what they left with the allocator counts), once the sessions
    and camera streams those left behind have ended: camera streams 10 to 15 s after their last
    viewer, RTSP sessions whose clients left without a TEARDOWN after their 65 s time-out."""
    a = rig.args
    time.sleep(max(a.settle, 85.0 if a.rtsp_ran else 20.0))
    results["memory"]["rss_after_scenarios_mb"] = rss_mb(rig.server.pid)
    start = time.monotonic() + a.warmup + 2
    end = start + a.window
    clients = [subprocess.Popen(mjpeg_cmd(f"http://127.0.0.1:{rig.http_port}/live?camera={c}&fps=25&quality=75", 1)
                                + ["--start", f"{start:.3f}", "--end", f"{end:.3f}"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True) for c in range(1, 33)]
    m = measure(rig.server.pid, start, end)
    frames, served = 0, 0
    for c in clients:
        try:
            out = json.loads(c.communicate(timeout=a.window + 60)[0].strip().splitlines()[-1])
            frames += out["frames"]
            served += out["viewers_served"]
        except (subprocess.TimeoutExpired, json.JSONDecodeError, IndexError, KeyError):
            c.kill()
    results["memory"].update({"cameras32_rss_mb": m["rss_peak_mb"], "cameras32_frames": frames,
                              "cameras32_viewers_served": served, "cameras32_cpu_percent": 100 * m["cpu_s"] / a.window})
    log(f"32 cameras: RSS peak {m['rss_peak_mb']:.1f} MB, {served} viewers served, {frames} frames")


# --- report ----------------------------------------------------------------------------------

def fmt(v, digits: int = 2) -> str:
    if v is None:
        return "n/a"
    return f"{v:.{digits}f}" if isinstance(v, float) else str(v)


def log(text: str) -> None:
    print(f"[bench] {text}", file=sys.stderr, flush=True)


def ratio(a, b):
    return a / b if a is not None and b else None


def served(m: dict, clients: int) -> str:
    """The share of the frames a full-rate delivery to every client would be (25 fps)."""
    frames = m.get("frames") or 0
    return f"{100.0 * frames / (25.0 * clients * m['window_s']):.0f}%"


def table(results: dict) -> tuple[list[dict], str]:
    rows = []

    def add(scenario, case, ours, peer_name, peer, r, target, met, unit):
        rows.append({"scenario": scenario, "case": case, "server": ours, "peer": peer_name, "peer_value": peer,
                     "ratio": r, "target": target, "met": met, "unit": unit})

    for row in results.get("mjpeg_fanout", []):
        s, m = row["server"]["cpu_ms_per_frame"], row["motion"]["cpu_ms_per_frame"]
        r = ratio(s, m)
        target = "<= 0.5x" if row["viewers"] == 50 else ""
        add("1 MJPEG fan-out", f"{row['viewers']} viewers ({served(row['server'], row['viewers'])} / "
            f"{served(row['motion'], row['viewers'])})", s, "motion", m, r, target,
            (r is not None and r <= 0.5) if target else None, "CPU ms/frame")
    for row in results.get("rtsp_passthrough", []):
        s = row["server"]["cpu_ms_per_frame"]
        g, v = row["gstreamer"]["cpu_ms_per_frame"], row["vlc"]["cpu_ms_per_frame"]
        rg, rv = ratio(s, g), ratio(s, v)
        n = row["clients"]
        add("2 RTSP passthrough", f"{n} clients ({served(row['server'], n)} / {served(row['gstreamer'], n)})", s,
            "GStreamer appsrc", g, rg, "<= 1.2x", rg is not None and rg <= 1.2, "CPU ms/frame")
        # Against VLC the target holds from 10 clients on: at one, both spend most on the stream itself.
        vt = "<= 0.5x" if n >= 10 else ""
        add("2 RTSP passthrough", f"{n} clients ({served(row['server'], n)} / {served(row['vlc'], n)})", s, "VLC", v,
            rv, vt, (rv is not None and rv <= 0.5) if vt else None, "CPU ms/frame")
        if n == 100 and "threads_peak" in row["server"]:
            added = row["server"]["threads_peak"] - row["server_idle_threads"]
            add("2 RTSP passthrough", f"threads added by 100 clients (idle {row['server_idle_threads']})", added, "",
                None, None, "<= 32", added <= 32, "threads")
    ren = results.get("rtsp_reencode")
    if ren:
        c1, c3 = ren.get("ch1_colour_diff"), ren.get("ch3_colour_diff")
        ok = c1 is not None and c3 is not None and c3 <= c1 + 15
        add("2 RTSP re-encoded (ch3)", "colour vs /jpg, 64x36, largest channel MAD", c3, "ch1 passed through", c1,
            None, "<= ch1 + 15", ok, "0-255")
        w = ren.get("ch3_ffmpeg_warnings")
        add("2 RTSP re-encoded (ch3)", "ffmpeg -v warning, 12 s: corrupt/conceal/non-monotonic", w, "", None, None,
            "0", w == 0, "lines")
    lat = results.get("latency")
    if lat:
        for kind in ("mjpeg", "rtsp"):
            p99 = lat[kind]["p99_ms"]
            add("3 latency", f"{kind.upper()} p50 {fmt(lat[kind]['p50_ms'], 1)} / p99", p99, "", None, None,
                "p99 < 40 ms", p99 is not None and p99 < 40, "ms")
    snap = results.get("snapshots")
    if snap:
        s, n = snap["server"]["requests_per_s"], snap["nginx"]["requests_per_s"]
        r = ratio(s, n)
        add("4 snapshots", f"{snap['connections']} connections", s, "nginx static", n, r, ">= 0.3x",
            r is not None and r >= 0.3, "requests/s")
    idx = results.get("index_load")
    if idx:
        s, z = idx["load_bytes_per_s"], idx["inflate_bytes_per_s"]
        r = ratio(s, z)
        add("5 index load", "6 min at 25 fps", s / 1e6 if s else None, "zlib inflate", z / 1e6 if z else None, r,
            ">= 0.8x", r is not None and r >= 0.8, "MB/s")
    if idx and idx.get("m1_load_ms"):
        t, z = idx["m1_load_ms"], idx["m1_inflate_ms"]
        r = ratio(t, z)
        add("5 index load", "1 M records, v-2: load time", t, "zlib inflate", z, r, "<= 2x", r is not None and r <= 2,
            "ms")
        g = idx.get("m1_rss_peak_growth_mb")
        add("5 index load", "1 M records, v-2: resident growth", g, "", None, None, "<= 128 MB",
            g is not None and g <= 128, "MB")
    pb = results.get("playback")
    if pb:
        p95 = pb["first_picture_p95_ms"]
        add("7 playback push", f"first picture p50 {fmt(pb['first_picture_p50_ms'], 1)} / p95 ({pb['pushes']} pushes)",
            p95, "", None, None, "p95 <= 150 ms", p95 is not None and p95 <= 150, "ms")
    mem = results.get("memory")
    if mem:
        idle = mem.get("idle_rss_mb")
        add("6 memory", "idle RSS", idle, "", None, None, "< 64 MB", idle is not None and idle < 64, "MB")
        if "cameras32_rss_mb" in mem:
            m32 = mem["cameras32_rss_mb"]
            add("6 memory", f"32 cameras x 1 viewer ({mem['cameras32_viewers_served']} served), after the others", m32,
                "", None, None, "< 512 MB", m32 is not None and m32 < 512, "MB")

    lines = ["| scenario | case | unit | this server | peer | peer's | ratio | target | met |",
             "|---|---|---|---:|---|---:|---:|---|---|"]
    for r in rows:
        met = "" if r["met"] is None else ("yes" if r["met"] else "NO")
        lines.append(f"| {r['scenario']} | {r['case']} | {r['unit']} | {fmt(r['server'])} | {r['peer']} | "
                     f"{fmt(r['peer_value'])} | {fmt(r['ratio'])}{'x' if r['ratio'] is not None else ''} | "
                     f"{r['target']} | {met} |")
    return rows, "\n".join(lines)


def plot(results: dict, png: Path) -> None:
    if not shutil.which("gnuplot") or not results.get("mjpeg_fanout"):
        return
    data = png.with_suffix(".dat")
    with open(data, "w") as f:
        for row in results["mjpeg_fanout"]:
            f.write(f"{row['viewers']} {row['server']['cpu_percent']:.1f} {row['motion']['cpu_percent']:.1f}\n")
        f.write("\n\n")
        for row in results.get("rtsp_passthrough", []):
            per = [row[k]["cpu_ms_per_frame"] for k in ("server", "gstreamer", "vlc")]
            f.write(f"{row['clients']} " + " ".join("nan" if v is None else f"{v:.3f}" for v in per) + "\n")
    script = f"""set terminal pngcairo size 1100,450 font "DejaVu Sans,10"
set output "{png}"
set multiplot layout 1,2
set grid
set key top left
set xlabel "viewers"
set ylabel "CPU (% of one core)"
set title "MJPEG fan-out, 1280x720 25 fps, quality 75"
plot "{data}" index 0 using 1:2 with linespoints lw 2 title "this server", "" index 0 using 1:3 with linespoints lw 2 title "motion"
set xlabel "RTSP clients"
set ylabel "CPU ms per delivered frame"
set logscale xy
set title "RTSP passthrough, H.264 1280x720 25 fps"
plot "{data}" index 1 using 1:2 with linespoints lw 2 title "this server", "" index 1 using 1:3 with linespoints lw 2 title "GStreamer appsrc", "" index 1 using 1:4 with linespoints lw 2 title "VLC"
unset multiplot
"""
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if r.returncode != 0:
        script = script.replace("pngcairo", "png")
        subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)


def machine() -> dict:
    model = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = 0
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal:"):
            mem = int(line.split()[1]) // 1024 // 1024
    return {"cpu": model, "cores": os.cpu_count(), "memory_gb": mem, "kernel": platform.release(),
            "load_at_start": os.getloadavg()[0], "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--clip", required=True, help="the camera's H.264 clip (1280x720, 25 fps)")
    ap.add_argument("--clips", required=True, help="the live simulator's clip directory")
    ap.add_argument("--out", required=True)
    ap.add_argument("--window", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=3.0)
    ap.add_argument("--settle", type=float, default=5.0)
    ap.add_argument("--viewers", type=int, nargs="+", default=[1, 10, 50, 100])
    ap.add_argument("--clients", type=int, nargs="+", default=[1, 10, 100])
    ap.add_argument("--wrk-connections", type=int, default=64)
    ap.add_argument("--rtsp-path", default="ch1")
    ap.add_argument("--only", nargs="*",
                    help="scenarios to run: fanout rtsp latency snapshots index playback memory")
    ap.add_argument("--server-env", nargs="*", help="NAME=VALUE for the server's environment only (experiments)")
    ap.add_argument("--report", help="print the table and plot of an earlier run's bench.json again")
    ap.add_argument("--serve", type=float, default=0, help="only start the server and its peers for this many seconds")
    a = ap.parse_args()
    if a.report:
        results = json.loads(Path(a.report).read_text())
        report(results, Path(a.out))
        return 0
    # Stopped from outside (a time-out, Ctrl-C): the peers and the server still go with us.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    only = set(a.only or ["fanout", "rtsp", "latency", "snapshots", "index", "playback", "memory"])
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    # The clip for VLC, which will not run as root: readable by nobody, and five minutes long,
    # since VLC's restart at the end of a file breaks the stream it serves.
    a.clip_copy = str(Path(tempfile.gettempdir()) / f"orvex-bench-clip-{os.getpid()}.h264")
    clip = Path(a.clip).read_bytes()
    with open(a.clip_copy, "wb") as f:
        for _ in range(150):
            f.write(clip)
    os.chmod(a.clip_copy, 0o644)
    results: dict = {"machine": machine()}
    rig = Rig(a)
    try:
        rig.peers()
        if "playback" in only:
            make_footage(rig)
        rig.start_server()
        if a.serve:
            log(f"serving: http://127.0.0.1:{rig.http_port}/ rtsp://127.0.0.1:{rig.rtsp_port}/ch1 (admin:admin), "
                f"logs in {rig.logs}")
            time.sleep(a.serve)
            return 0
        if "memory" in only:
            scenario_memory_idle(rig, results)
        live = rig.camera_ready()
        if not live:
            log("camera 1 gives no snapshot: the live scenarios are skipped")
        if "index" in only:
            scenario_index(rig, results)
        if live and "fanout" in only:
            scenario_fanout(rig, results)
        if live and "latency" in only:
            scenario_latency(rig, results)
        a.rtsp_ran = live and "rtsp" in only
        if a.rtsp_ran:
            scenario_rtsp(rig, results)
        if live and "snapshots" in only:
            scenario_snapshots(rig, results)
        if "playback" in only:
            scenario_playback(rig, results)
        if live and "memory" in only:
            scenario_memory_32(rig, results)
    finally:
        rig.stop_all()
        Path(a.clip_copy).unlink(missing_ok=True)
    report(results, out)
    return 0


def report(results: dict, out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    rows, text = table(results)
    results["table"] = rows
    m = results["machine"]
    header = (f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gb']} GB, Linux {m['kernel']}, "
              f"load {m['load_at_start']:.1f} at start; {m['date']}")
    note = ("CPU = user + system time of the process over the window, per picture delivered to a client; "
            "(a% / b%): share of the full 25 fps that this server / the peer delivered to its clients.")
    print(header)
    print(note)
    print(text)
    (out / "bench.json").write_text(json.dumps(results, indent=2))
    (out / "bench.md").write_text(header + "\n\n" + note + "\n\n" + text + "\n")
    plot(results, out / "bench.png")
    print(f"\nJSON: {out / 'bench.json'}  plot: {out / 'bench.png'}")


if __name__ == "__main__":
    sys.exit(main())
