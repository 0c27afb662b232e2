#!/usr/bin/env python3
"""What the change stream costs, against a real server on loopback.

Starts the server binary on a fresh data folder with --stations running
sessions (a few lines each), then measures

  traffic  one device with the floor open: its change stream (GET
           /api/events) while one station changes every --every seconds,
           plus the safety poll of GET /api/state every 60 s, gzip-compressed
           as a browser asks for it; against polling GET /api/state every
           4 s uncompressed, as before the stream;
  idle     --streams open streams and --pollers clients polling GET
           /api/state every 4 s (gzip) while nothing changes: the server's
           CPU time as a share of one core.

  bench/events_bench.py build/zarvo
  bench/events_bench.py build/zarvo --seconds 60 --idle-seconds 30

Everything talks to 127.0.0.1 only and stops by itself.
"""
import argparse
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    p = s.getsockname()[1]
    s.close()
    return p


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Api:
    def __init__(self, port):
        self.port = port
        self.conn = http.client.HTTPConnection(HOST, port, timeout=30)

    def call(self, method, path, body=None, gzip=False):
        headers = {"Host": f"{HOST}:{self.port}"}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        if gzip:
            headers["Accept-Encoding"] = "gzip, deflate, br"
        self.conn.request(method, path, body=body, headers=headers)
        r = self.conn.getresponse()
        data = r.read()
        # Bytes on the wire: the status line and headers too.
        head = sum(len(k) + len(v) + 4 for k, v in r.getheaders()) + 17
        if r.status != 200:
            raise RuntimeError(f"{method} {path}: {r.status} {data[:200]!r}")
        if gzip and r.getheader("Content-Encoding") == "gzip":
            return None, len(data) + head
        return json.loads(data), len(data) + head


class Stream(threading.Thread):
    """GET /api/events on a raw socket, counting every byte received."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.bytes = 0
        self.events = 0
        self.ready = threading.Event()
        self.sock = socket.create_connection((HOST, port))

    def run(self):
        self.sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: {HOST}:{self.port}\r\n"
                          "Accept-Encoding: gzip, deflate, br\r\n\r\n".encode())
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.bytes += len(chunk)
                self.events += chunk.count(b"event: change")
                if b"event: hello" in chunk:
                    self.ready.set()
        except OSError:
            pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def setup_floor(api, stations):
    tariffs, _ = api.call("GET", "/api/tariffs")
    tariff = tariffs["items"][0]["id"]
    state, _ = api.call("GET", "/api/state")
    have = [s for s in state["stations"]]
    for i in range(len(have), stations):
        api.call("POST", "/api/stations", {"name": f"S{i + 1}", "tariff_id": tariff})
    state, _ = api.call("GET", "/api/state")
    sessions = []
    for st in state["stations"][:stations]:
        if st["session"] is None:
            r, _ = api.call("POST", "/api/sessions", {"station_id": st["id"], "note": "bench"})
            sid = r["session"]["id"]
        else:
            sid = st["session"]["id"]
        api.call("POST", f"/api/sessions/{sid}/items",
                 {"items": [{"name": "نوشابه", "unit_price": 30000, "qty": 2},
                            {"name": "چیپس", "unit_price": 45000}]})
        sessions.append(sid)
    return sessions


def traffic(args, port):
    api = Api(port)
    sessions = setup_floor(api, args.stations)
    _, plain = api.call("GET", "/api/state")
    _, packed = api.call("GET", "/api/state", gzip=True)
    print(f"GET /api/state with {len(sessions)} running stations: {plain / 1024:.1f} KB, "
          f"gzip {packed / 1024:.1f} KB")

    stream = Stream(port)
    stream.start()
    stream.ready.wait(10)
    poll_bytes = 0
    added = {}
    rnd = random.Random(1)
    t0 = time.monotonic()
    next_poll = t0 + 60
    next_change = t0 + args.every
    changes = 0
    while time.monotonic() - t0 < args.seconds:
        now = time.monotonic()
        if now >= next_change:
            sid = rnd.choice(sessions)
            if sid in added:
                api.call("DELETE", f"/api/sessions/{sid}/items/{added.pop(sid)}")
            else:
                r, _ = api.call("POST", f"/api/sessions/{sid}/items",
                                {"items": [{"name": "چای", "unit_price": 15000}]})
                added[sid] = r["session"]["items"][-1]["id"]
            changes += 1
            next_change += args.every
        if now >= next_poll:
            _, n = api.call("GET", "/api/state", gzip=True)
            poll_bytes += n
            next_poll += 60
        time.sleep(0.05)
    wall = time.monotonic() - t0
    time.sleep(0.3)
    stream.close()
    per_s = (stream.bytes + poll_bytes) / wall
    print(f"traffic over {wall:.0f} s, {changes} changes ({stream.events} events received): "
          f"stream {stream.bytes / wall / 1024:.2f} KB/s + safety poll {poll_bytes / wall / 1024:.2f} KB/s "
          f"= {per_s / 1024:.2f} KB/s (target < 2 KB/s: {'met' if per_s < 2048 else 'NOT met'}); "
          f"polling every 4 s uncompressed: {plain / 4 / 1024:.1f} KB/s")
    return per_s < 2048


def idle(args, port, pid):
    streams = [Stream(port) for _ in range(args.streams)]
    for s in streams:
        s.start()
    for s in streams:
        s.ready.wait(10)
    stop = threading.Event()

    def poller(i):
        api = Api(port)
        stop.wait(4 * i / max(1, args.pollers))
        while not stop.is_set():
            api.call("GET", "/api/state", gzip=True)
            stop.wait(4)

    pollers = [threading.Thread(target=poller, args=(i,), daemon=True) for i in range(args.pollers)]
    for p in pollers:
        p.start()
    time.sleep(2)
    c0, w0 = cpu_seconds(pid), time.monotonic()
    time.sleep(args.idle_seconds)
    share = (cpu_seconds(pid) - c0) / (time.monotonic() - w0)
    stop.set()
    for p in pollers:
        p.join()
    open_streams = sum(1 for s in streams if s.is_alive())
    for s in streams:
        s.close()
    print(f"idle: {open_streams} streams open, {args.pollers} clients polling every 4 s, "
          f"{args.idle_seconds:.0f} s: server CPU {share * 100:.2f}% of one core "
          f"(target < 1%: {'met' if share < 0.01 else 'NOT met'})")
    return share < 0.01


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary", help="the server program (build/zarvo)")
    ap.add_argument("--stations", type=int, default=60)
    ap.add_argument("--every", type=float, default=10, help="seconds between changes")
    ap.add_argument("--seconds", type=float, default=120, help="seconds of the traffic scenario")
    ap.add_argument("--streams", type=int, default=30)
    ap.add_argument("--pollers", type=int, default=5)
    ap.add_argument("--idle-seconds", type=float, default=60)
    args = ap.parse_args()

    data = tempfile.mkdtemp(prefix="zarvo-events-")
    port = free_port()
    proc = subprocess.Popen([args.binary, "-data", data, "-port", str(port), "-no-browser"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while True:
            try:
                Api(port).call("GET", "/api/ping")
                break
            except (OSError, RuntimeError, http.client.HTTPException):
                if time.monotonic() > deadline or proc.poll() is not None:
                    print("server did not start", file=sys.stderr)
                    return 2
                time.sleep(0.1)
        ok = traffic(args, port)
        ok = idle(args, port, proc.pid) and ok
        return 0 if ok else 1
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
