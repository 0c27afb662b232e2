#!/usr/bin/env python3
"""Idle and slow clients against a real server on loopback.

Starts the server binary on a fresh data folder, then holds
  --idle  keep-alive connections that made one request and sit idle (when the
          server closes one, it is opened again at once and makes its one
          request, as a browser tab's next poll would), and
  --slow  connections that send their request headers one byte per second
          (started again whenever the server drops them),
  --streams  open change streams (GET /api/events, reopened when ended),
and meanwhile measures fresh GET /api/ping requests (a new connection each,
from a separate thread) and the server's resident memory.

  bench/slow_clients.py build/zarvo                 # the target scenario
  bench/slow_clients.py build/zarvo --poll 2 --pollers 40 --polls 10

--poll S runs a second scenario after the first: --pollers keep-alive
clients each make --polls requests S seconds apart over one connection and
count the requests that got no reply (a connection closed as the request
went out). Everything talks to 127.0.0.1 only and stops by itself.
"""
import argparse
import asyncio
import os
import shutil
import socket
import statistics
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


def rss_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """User plus system CPU time of the process so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def threads_of(pid):
    return rss_kib(pid, "Threads")


def request_bytes(path="/api/ping", close=False):
    conn = "close" if close else "keep-alive"
    return f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: {conn}\r\n\r\n".encode()


async def read_reply(reader):
    """Reads one HTTP reply with a Content-Length body; returns the status."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        if line.lower().startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    if length:
        await reader.readexactly(length)
    return status


class Counters:
    def __init__(self):
        self.idle_open = 0
        self.idle_reopened = 0
        self.idle_failed = 0
        self.slow_open = 0
        self.slow_dropped = 0
        self.streams_open = 0


async def idle_client(port, stop, c):
    first = True
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError:
            c.idle_failed += 1
            await asyncio.sleep(0.05)
            continue
        if not first:
            c.idle_reopened += 1
        first = False
        try:
            writer.write(request_bytes())
            await writer.drain()
            await asyncio.wait_for(read_reply(reader), 30)
            c.idle_open += 1
            try:
                # Idle until the server closes the connection or the run ends.
                done = asyncio.ensure_future(reader.read(1))
                stopper = asyncio.ensure_future(stop.wait())
                await asyncio.wait({done, stopper}, return_when=asyncio.FIRST_COMPLETED)
                stopper.cancel()
                done.cancel()
            finally:
                c.idle_open -= 1
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError, IndexError):
            c.idle_failed += 1
        finally:
            writer.close()


async def slow_client(port, stop, c, idx):
    # Endless headers: a valid start, then padding one byte per second.
    head = request_bytes()[:-2] + f"X-Slow-{idx}: ".encode()
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError:
            await asyncio.sleep(0.05)
            continue
        c.slow_open += 1
        try:
            data = head + b"a" * 100000
            for i in range(len(data)):
                if stop.is_set():
                    break
                writer.write(data[i:i + 1])
                await writer.drain()
                try:
                    # Wakes early when the server answers or closes.
                    await asyncio.wait_for(reader.read(4096), 1.0)
                    c.slow_dropped += 1
                    break
                except asyncio.TimeoutError:
                    pass
        except OSError:
            c.slow_dropped += 1
        finally:
            c.slow_open -= 1
            writer.close()


async def stream_client(port, stop, c):
    """Holds GET /api/events open, reading whatever comes."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError:
            await asyncio.sleep(0.05)
            continue
        try:
            writer.write(request_bytes("/api/events"))
            await writer.drain()
            await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            c.streams_open += 1
            try:
                while not stop.is_set():
                    done = asyncio.ensure_future(reader.read(4096))
                    stopper = asyncio.ensure_future(stop.wait())
                    await asyncio.wait({done, stopper}, return_when=asyncio.FIRST_COMPLETED)
                    stopper.cancel()
                    if not done.done():
                        done.cancel()
                        break
                    if not done.result():
                        break
            finally:
                c.streams_open -= 1
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, asyncio.LimitOverrunError):
            await asyncio.sleep(0.05)
        finally:
            writer.close()


def probe_loop(port, pid, stop, out, interval):
    """Fresh connections with GET /api/ping, timed from connect to last byte."""
    while not stop.is_set():
        t0 = time.monotonic()
        ok = False
        try:
            with socket.create_connection((HOST, port), timeout=20) as s:
                s.settimeout(20)
                s.sendall(request_bytes(close=True))
                buf = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    buf += chunk
                ok = buf.startswith(b"HTTP/1.1 200")
        except OSError:
            ok = False
        dt = (time.monotonic() - t0) * 1000
        out["lat"].append(dt if ok else None)
        out["rss"].append(rss_kib(pid))
        rest = interval - (time.monotonic() - t0)
        if rest > 0:
            stop.wait(rest)


def memory_loop(pid, stop, out):
    while not stop.is_set():
        out["rss"].append(rss_kib(pid))
        out["threads"] = max(out.get("threads", 0), threads_of(pid))
        stop.wait(0.1)


async def main_scenario(args, port, pid):
    c = Counters()
    stop = asyncio.Event()
    tasks = []
    # Open the idle connections in batches so that the backlog is not the test.
    for i in range(args.idle):
        tasks.append(asyncio.ensure_future(idle_client(port, stop, c)))
        if i % 50 == 49:
            await asyncio.sleep(0.05)
    for i in range(args.slow):
        tasks.append(asyncio.ensure_future(slow_client(port, stop, c, i)))
    for i in range(args.streams):
        tasks.append(asyncio.ensure_future(stream_client(port, stop, c)))
    await asyncio.sleep(args.warmup)

    out = {"lat": [], "rss": []}
    tstop = threading.Event()
    mem = {"rss": []}
    t1 = threading.Thread(target=probe_loop, args=(port, pid, tstop, out, args.interval))
    t2 = threading.Thread(target=memory_loop, args=(pid, tstop, mem))
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    t1.start()
    t2.start()
    snapshots = []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        await asyncio.sleep(1)
        snapshots.append((c.idle_open, c.slow_open, c.streams_open))
    cpu = (cpu_seconds(pid) - cpu0) / (time.monotonic() - wall0)
    tstop.set()
    await asyncio.get_running_loop().run_in_executor(None, t1.join)
    t2.join()
    stop.set()
    await asyncio.wait(tasks, timeout=5)

    lat = [x for x in out["lat"] if x is not None]
    failed = sum(1 for x in out["lat"] if x is None)
    print(f"probes: {len(out['lat'])}, failed or timed out: {failed}")
    if lat:
        lat.sort()
        p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
        print(f"GET /api/ping on a fresh connection (ms): median {statistics.median(lat):.1f}, "
              f"p90 {p(0.9):.1f}, p99 {p(0.99):.1f}, max {lat[-1]:.1f}")
    if snapshots:
        idle = [s[0] for s in snapshots]
        slow = [s[1] for s in snapshots]
        print(f"idle connections held open: min {min(idle)}, max {max(idle)}; "
              f"reopened after a server close: {c.idle_reopened}; failed: {c.idle_failed}")
        print(f"slow connections open: min {min(slow)}, max {max(slow)}; dropped by the server: {c.slow_dropped}")
        if args.streams:
            streams = [s[2] for s in snapshots]
            print(f"change streams open: min {min(streams)}, max {max(streams)}")
    print(f"server RSS (MiB): max during run {max(mem['rss'] or [0]) / 1024:.1f}, "
          f"peak (VmHWM) {rss_kib(pid, 'VmHWM') / 1024:.1f}; threads max {mem.get('threads', 0)}; "
          f"server CPU {cpu * 100:.0f}% of one core")
    return (lat[-1] if lat else float("inf")), failed, max(mem["rss"] or [0])


async def poller(port, interval, polls, res):
    reader = writer = None
    for i in range(polls):
        if writer is None:
            try:
                reader, writer = await asyncio.open_connection(HOST, port)
            except OSError:
                res["failed"] += 1
                await asyncio.sleep(interval)
                continue
        try:
            writer.write(request_bytes())
            await writer.drain()
            await asyncio.wait_for(read_reply(reader), 10)
            res["ok"] += 1
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError, IndexError):
            # A browser would retry a GET here; a POST it could not.
            res["failed"] += 1
            writer.close()
            writer = None
        await asyncio.sleep(interval)
    if writer:
        writer.close()


async def poll_scenario(args, port):
    res = {"ok": 0, "failed": 0}
    tasks = []
    for i in range(args.pollers):
        tasks.append(asyncio.ensure_future(poller(port, args.poll, args.polls, res)))
        await asyncio.sleep(args.poll / max(1, args.pollers))
    await asyncio.wait(tasks, timeout=args.poll * (args.polls + 2) + 30)
    print(f"polling every {args.poll} s over kept connections: {res['ok']} answered, "
          f"{res['failed']} lost to a closed connection")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary", help="the server program (build/zarvo)")
    ap.add_argument("--idle", type=int, default=300)
    ap.add_argument("--slow", type=int, default=50)
    ap.add_argument("--streams", type=int, default=0, help="change streams held open meanwhile")
    ap.add_argument("--warmup", type=float, default=5, help="seconds before measuring")
    ap.add_argument("--seconds", type=float, default=20, help="seconds of measuring")
    ap.add_argument("--interval", type=float, default=0.2, help="seconds between probes")
    ap.add_argument("--poll", type=float, default=0, help="also run the polling scenario at this interval")
    ap.add_argument("--pollers", type=int, default=40)
    ap.add_argument("--polls", type=int, default=10)
    ap.add_argument("--target-ms", type=float, default=100)
    ap.add_argument("--target-mib", type=float, default=64)
    args = ap.parse_args()

    data = tempfile.mkdtemp(prefix="zarvo-slow-")
    port = free_port()
    proc = subprocess.Popen([args.binary, "-data", data, "-port", str(port), "-no-browser"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while True:
            try:
                with socket.create_connection((HOST, port), timeout=1) as s:
                    s.sendall(request_bytes(close=True))
                    if s.recv(12).startswith(b"HTTP/1.1 200"):
                        break
            except OSError:
                pass
            if time.monotonic() > deadline or proc.poll() is not None:
                print("server did not start", file=sys.stderr)
                return 2
            time.sleep(0.1)
        print(f"server pid {proc.pid} on port {port}; RSS at rest {rss_kib(proc.pid) / 1024:.1f} MiB")
        print(f"scenario: {args.idle} idle keep-alive connections, {args.slow} clients sending headers "
              f"one byte per second, {args.streams} change streams, "
              f"{args.seconds:.0f} s of probes every {args.interval} s")
        worst, failed, rss = asyncio.run(main_scenario(args, port, proc.pid))
        met = worst < args.target_ms and failed == 0 and rss / 1024 < args.target_mib
        print(f"target (every probe under {args.target_ms:.0f} ms, RSS under {args.target_mib:.0f} MiB): "
              f"{'met' if met else 'NOT met'}")
        if args.poll > 0:
            asyncio.run(poll_scenario(args, port))
        return 0 if met else 1
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
