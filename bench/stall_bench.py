#!/usr/bin/env python3
"""What slow downloads, long reports and backups do to everybody else.

Serves a copy of a benchmark database (build/gendb --out DIR --years 5) with
the given server binary on loopback, then runs three scenes:

  load     four CSV exports of every bill read at --rate bytes/s each, a
           report over every year and a manual backup, all at once; the
           whole time, fresh GET /api/state, a checkout (a session started
           and checked out) and POST /api/customers are timed, and the size
           of the write-ahead log is watched;
  close    POST /api/workday/close with its automatic backup while writes
           (POST /api/customers) go on: how long they waited;
  restore  a restore of the five-year file by name while 8 browsers poll
           GET /api/state every second: the slowest request.

Before the scenes, the start: how long after its launch the server first
answers, and when its start-up backup (a fresh folder has none) is done;
the scenes begin after it. --scenes start measures only that.

  bench/stall_bench.py build/zarvo --db DIR          # DIR/zarvo.db from gendb
  bench/stall_bench.py /work/main/build/zarvo --db DIR --seconds 20

Each scene stops by itself; the data folder is a temporary copy, removed at
the end. Prints one line per figure and the load average.
"""
import argparse
import http.client
import json
import os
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


def request(port, method, path, body=None, timeout=30):
    """One request on a fresh connection: (status, parsed JSON or None, seconds)."""
    t0 = time.monotonic()
    c = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        data = None if body is None else json.dumps(body).encode()
        headers = {"Content-Type": "application/json"} if data is not None else {}
        c.request(method, path, body=data, headers=headers)
        r = c.getresponse()
        raw = r.read()
        status = r.status
    except (OSError, http.client.HTTPException):
        return -1, None, time.monotonic() - t0
    finally:
        c.close()
    try:
        j = json.loads(raw)
    except ValueError:
        j = None
    return status, j, time.monotonic() - t0


def pct(xs, p):
    if not xs:
        return float("nan")
    s = sorted(xs)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def ms(x):
    return f"{x * 1000:.0f} ms"


class SlowDownload(threading.Thread):
    """A download read at rate bytes per second until stop is set."""

    def __init__(self, port, path, rate, stop):
        super().__init__(daemon=True)
        self.port, self.path, self.rate, self.stop = port, path, rate, stop
        self.got = 0
        self.first_byte = None

    def run(self):
        t0 = time.monotonic()
        try:
            s = socket.create_connection((HOST, self.port), timeout=600)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            s.sendall(f"GET {self.path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode())
            step = max(1, self.rate // 10)
            while not self.stop.is_set():
                b = s.recv(step)
                if not b:
                    break
                if self.first_byte is None:
                    self.first_byte = time.monotonic() - t0
                self.got += len(b)
                time.sleep(0.1)
            s.close()
        except OSError:
            pass


class WalWatch(threading.Thread):
    def __init__(self, path, stop):
        super().__init__(daemon=True)
        self.path, self.stop, self.peak = path, stop, 0

    def run(self):
        while not self.stop.is_set():
            try:
                self.peak = max(self.peak, os.path.getsize(self.path))
            except OSError:
                pass
            time.sleep(0.2)


def running_sessions(port):
    """(station id, session id) of every running session."""
    st, j, _ = request(port, "GET", "/api/state")
    if st != 200:
        return []
    return [(s["id"], s["session"]["id"]) for s in j["stations"] if s.get("session")]


def scene_load(port, data, seconds, rate):
    stop = threading.Event()
    wal = WalWatch(os.path.join(data, "zarvo.db-wal"), stop)
    wal.start()
    now_ms = int(time.time() * 1000) + 86400000
    # Every year of the file (gendb's history ends before today); from=0
    # would mean today.
    from_ms = now_ms - 8 * 366 * 86400000
    exports = [SlowDownload(port, f"/api/reports/export?kind=bills&from={from_ms}&to={now_ms}", rate, stop)
               for _ in range(4)]
    for e in exports:
        e.start()
    side = {}

    def report():
        st, _, t = request(port, "GET", f"/api/reports?from={from_ms}&to={now_ms}", timeout=300)
        side["report"] = (st, t)

    def backup():
        st, j, t = request(port, "POST", "/api/backups", {}, timeout=300)
        side["backup"] = (st, t, (j or {}).get("item", {}).get("name"))

    others = [threading.Thread(target=report, daemon=True), threading.Thread(target=backup, daemon=True)]
    time.sleep(0.5)
    for t in others:
        t.start()
    times = {"state": [], "checkout": [], "customer": []}
    fails = 0
    running = running_sessions(port)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        st, _, t = request(port, "GET", "/api/state")
        times["state"].append(t)
        fails += st != 200
        n += 1
        st, _, t = request(port, "POST", "/api/customers", {"name": f"bench {n} {time.time()}"})
        times["customer"].append(t)
        fails += st != 200
        if not running:
            running = running_sessions(port)
        if running:
            # A running session checked out (timed), and a new one started
            # on its station for a later probe.
            station, session = running.pop(0)
            st, _, t = request(port, "POST", f"/api/sessions/{session}/checkout", {})
            times["checkout"].append(t)
            fails += st != 200
            st, j, _ = request(port, "POST", "/api/sessions", {"station_id": station})
            if st == 200:
                running.append((station, j["session"]["id"] if "session" in j else j["id"]))
        time.sleep(0.05)
    for t in others:
        t.join(timeout=300)
    stop.set()
    for e in exports:
        e.join(timeout=5)
    wal.join()
    print(f"load: {seconds} s, 4 exports at {rate // 1024} KB/s, a five-year report and a manual backup")
    for k, xs in times.items():
        print(f"  {k:9s} n={len(xs):4d}  p50 {ms(pct(xs, 50))}  p99 {ms(pct(xs, 99))}  max {ms(max(xs) if xs else 0)}")
    print(f"  failed requests: {fails}")
    print(f"  report: status {side.get('report', ('-', 0))[0]}, {ms(side.get('report', ('-', 0))[1])}")
    print(f"  backup: status {side.get('backup', ('-', 0))[0]}, {ms(side.get('backup', ('-', 0))[1])}")
    print(f"  exports: first byte after {', '.join(ms(e.first_byte or 0) for e in exports)}; "
          f"{sum(e.got for e in exports) / 1e6:.1f} MB read")
    print(f"  WAL peak: {wal.peak / 1e6:.1f} MB")
    return side.get("backup", (0, 0, None))[2]


def scene_close(port):
    st, j, _ = request(port, "GET", "/api/settings")
    backup = dict((j or {}).get("backup", {})) if st == 200 else {}
    backup["auto_on_close_day"] = True
    request(port, "PUT", "/api/settings", {"backup": backup})
    stop = threading.Event()
    waits = []

    def writer():
        n = 0
        while not stop.is_set():
            n += 1
            _, _, t = request(port, "POST", "/api/customers", {"name": f"close {n} {time.time()}"})
            waits.append(t)
            time.sleep(0.02)

    w = threading.Thread(target=writer, daemon=True)
    w.start()
    time.sleep(0.5)
    st, j, t = request(port, "POST", "/api/workday/close", {}, timeout=300)
    time.sleep(0.3)
    stop.set()
    w.join()
    print(f"close: status {st} in {ms(t)}; backup {json.dumps((j or {}).get('backup'), ensure_ascii=False)[:120]}")
    print(f"  writes meanwhile n={len(waits)}  p99 {ms(pct(waits, 99))}  max {ms(max(waits) if waits else 0)}")


def scene_restore(port, name):
    stop = threading.Event()
    polls = []

    def poller():
        while not stop.is_set():
            _, _, t = request(port, "GET", "/api/state")
            polls.append(t)
            time.sleep(1)

    ps = [threading.Thread(target=poller, daemon=True) for _ in range(8)]
    for p in ps:
        p.start()
    time.sleep(1.5)
    st, j, t = request(port, "POST", "/api/backups/restore", {"name": name}, timeout=600)
    time.sleep(1.5)
    stop.set()
    for p in ps:
        p.join()
    print(f"restore: status {st} in {ms(t)} {'' if st == 200 else str(j)[:120]}")
    print(f"  8 pollers n={len(polls)}  p99 {ms(pct(polls, 99))}  max {ms(max(polls) if polls else 0)}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("--db", required=True, help="folder holding the zarvo.db that gendb wrote")
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--rate", type=int, default=64 * 1024)
    ap.add_argument("--scenes", default="load,close,restore")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="stall-bench-")
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    shutil.copyfile(os.path.join(a.db, "zarvo.db"), os.path.join(data, "zarvo.db"))
    port = free_port()
    log = open(os.path.join(tmp, "server.out"), "w")
    t0 = time.monotonic()
    proc = subprocess.Popen([a.binary, "-data", data, "-port", str(port), "-no-browser"], stdout=log, stderr=log)
    try:
        first = None
        for _ in range(6000):
            if request(port, "GET", "/api/ping", timeout=2)[0] == 200:
                first = time.monotonic() - t0
                break
            time.sleep(0.01)
        backups = os.path.join(data, "backups")
        done = None
        for _ in range(3000):
            names = os.listdir(backups) if os.path.isdir(backups) else []
            if any(n.endswith("-auto.db") for n in names):
                done = time.monotonic() - t0
                break
            time.sleep(0.05)
        print(f"server {a.binary}; load average before {os.getloadavg()[0]:.2f}")
        print(f"start: first answer after {ms(first or 0)}; start-up backup done after {ms(done or 0)}")
        scenes = a.scenes.split(",")
        name = None
        if "load" in scenes:
            name = scene_load(port, data, a.seconds, a.rate)
        if "close" in scenes:
            scene_close(port)
        if "restore" in scenes:
            if not name:
                st, j, _ = request(port, "POST", "/api/backups", {})
                name = (j or {}).get("item", {}).get("name")
            scene_restore(port, name)
        print(f"load average after {os.getloadavg()[0]:.2f}")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
