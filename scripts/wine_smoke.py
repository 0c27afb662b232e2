#!/usr/bin/env python3
"""Smoke test of zarvo.exe under Wine, over HTTP from Linux.

    scripts/wine_smoke.py build-win/zarvo.exe

Starts the program with a temporary data folder on a port held busy by
another socket (so the port search must move on), then: ping, the built-in
client, bootstrap, a PIN login (SHA-256 and the random source), a catalogue
write read back in Persian, a second start that finds the running instance,
a clean stop through the API, and a restart on the same folder that still
has the data. The Wine prefix is kept beside the program (first use takes
about half a minute); WINEPREFIX overrides it.
Prints one line per check and closes with "N passed, N failed".
"""
import hashlib
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + str(detail)[:400]),
          flush=True)
    return ok


def find_wine():
    for w in ("wine64", "wine", "/usr/lib/wine/wine64"):
        path = shutil.which(w)
        if path:
            return path
    sys.exit("wine_smoke: no wine64 (apt-get install wine64)")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def win_path(p):
    # Wine's drive Z: is the Linux root.
    return "Z:" + os.path.abspath(p).replace("/", "\\")


class Http:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.token = None

    def call(self, method, path, body=None, timeout=15):
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if method != "GET":
            req.add_header("Content-Type", "application/json")
        if self.token:
            req.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, method, path, body=None):
        status, headers, raw = self.call(method, path, body)
        try:
            return status, headers, json.loads(raw.decode() or "null")
        except ValueError:
            return status, headers, raw


class Zarvo:
    def __init__(self, wine, exe, env, workdir, args, tag):
        self.out = os.path.join(workdir, "stdout-%s.txt" % tag)
        self.err = os.path.join(workdir, "stderr-%s.txt" % tag)
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.proc = subprocess.Popen([wine, exe] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         env=env, cwd=workdir, start_new_session=True)

    def stdout(self):
        with open(self.out, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self, seconds):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def wait_ping(http, proc, seconds=90):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.proc.poll() is not None:
            return None
        try:
            status, _, body = http.json("GET", "/api/ping")
            if status == 200:
                return body
        except OSError:
            pass
        time.sleep(0.25)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    if not os.path.isfile(exe):
        sys.exit("wine_smoke: %s is missing (make windows)" % exe)
    wine = find_wine()
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(exe), "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no Mono or Gecko prompts
    env.pop("DISPLAY", None)
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    t0 = time.time()
    # A first start of the prefix (wineboot) before timing the program.
    subprocess.run([wine, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    print("wine prefix ready in %.1f s" % (time.time() - t0), flush=True)

    work = tempfile.mkdtemp(prefix="zarvo-wine-")
    data = os.path.join(work, "data")
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    asked = busy.getsockname()[1]
    procs = []
    try:
        started = time.time()
        z = Zarvo(wine, exe, env, work, ["-data", win_path(data), "-port", str(asked), "-no-browser"], "first")
        procs.append(z)
        # The asked port is busy: the program must be on one of the next.
        port, ping = None, None
        deadline = time.time() + 90
        while time.time() < deadline and z.proc.poll() is None and port is None:
            out = z.stdout()
            mark = "Open in your browser:  http://127.0.0.1:"
            if mark in out:
                port = int(out.split(mark, 1)[1].split("/", 1)[0])
            time.sleep(0.25)
        if not check("starts and prints the banner", port is not None, z.stdout() + z.stderr()):
            return
        http = Http(port)
        ping = wait_ping(http, z)
        check("answers ping in %.1f s" % (time.time() - started),
              isinstance(ping, dict) and ping.get("app") == "zarvo", ping)
        check("port search moved past the busy port", asked < port <= asked + 19, (asked, port))
        out = z.stdout()
        check("banner in UTF-8 with the data folder",
              "███████╗" in out and "Data folder:" in out and win_path(data) in out, out)

        status, headers, body = http.call("GET", "/")
        check("built-in client served", status == 200 and b"<html" in body.lower()
              and "text/html" in headers.get("Content-Type", ""), (status, body[:200]))

        status, _, boot = http.json("GET", "/api/bootstrap")
        check("bootstrap without login", status == 200 and isinstance(boot, dict), (status, boot))

        status, _, users = http.json("GET", "/api/users")
        admin = next((u for u in (users or {}).get("items", []) if u.get("role") == "admin"), None) \
            if isinstance(users, dict) else None
        check("seeded administrator listed", status == 200 and admin is not None, (status, users))
        if admin is None:
            return
        status, _, body = http.json("PUT", "/api/users/%d" % admin["id"], {"pin": "2468"})
        check("administrator PIN set", status == 200, (status, body))
        status, _, body = http.json("PUT", "/api/settings", {"security": {"require_login": True}})
        check("login switched on", status == 200, (status, body))
        status, _, body = http.json("GET", "/api/bootstrap")
        check("bootstrap refused without login", status == 401, (status, body))
        status, _, body = http.json("POST", "/api/auth/login", {"user_id": admin["id"], "pin": "1111"})
        check("wrong PIN refused", status == 400 and "error" in body, (status, body))
        status, headers, body = http.json("POST", "/api/auth/login", {"user_id": admin["id"], "pin": "2468"})
        cookie = headers.get("Set-Cookie", "") if headers else ""
        token = cookie.split("zv_token=", 1)[1].split(";", 1)[0] if "zv_token=" in cookie else ""
        check("PIN login gives a random token",
              status == 200 and len(token) == 48 and all(c in "0123456789abcdef" for c in token),
              (status, cookie, body))
        http.token = token
        status, _, boot = http.json("GET", "/api/bootstrap")
        check("bootstrap with the token", status == 200, (status, boot))

        name = "چای زعفرانی"
        status, _, body = http.json("POST", "/api/products", {"name": name, "price": 45000})
        pid = body.get("product", {}).get("id") if isinstance(body, dict) else None
        check("product created", status == 200 and pid, (status, body))
        status, _, body = http.json("GET", "/api/products")
        got = [p for p in body.get("items", []) if p.get("id") == pid] if isinstance(body, dict) else []
        check("product read back in Persian", len(got) == 1 and got[0]["name"] == name and got[0]["price"] == 45000,
              (status, got or body))

        # A second start on the port the first one listens on finds it.
        second = Zarvo(wine, exe, env, work, ["-data", win_path(os.path.join(work, "other")), "-port", str(port),
                                              "-no-browser"], "second")
        procs.append(second)
        code = second.wait(60)
        check("second start finds the running instance and exits 0",
              code == 0 and "ZARVO is already running" in second.stdout()
              and not os.path.exists(os.path.join(work, "other", "zarvo.db")),
              (code, second.stdout(), second.stderr()))

        status, _, body = http.json("POST", "/api/system/shutdown")
        check("shutdown accepted", status == 200, (status, body))
        code = z.wait(30)
        check("clean stop with exit code 0", code == 0 and "ZARVO stopped. Bye!" in z.stdout(),
              (code, z.stdout()[-300:], z.stderr()[-300:]))
        check("data folder holds zarvo.db, config.json and server.log",
              all(os.path.exists(os.path.join(data, f)) for f in ("zarvo.db", "config.json", "server.log")),
              os.listdir(data))
        try:
            conf = json.load(open(os.path.join(data, "config.json"), encoding="utf-8"))
        except (OSError, ValueError) as e:
            conf = e
        check("config.json written with the defaults",
              conf == {"port": 7777, "lan": False, "open_browser": True}, conf)
        # The PIN key BCrypt derived is the PBKDF2-HMAC-SHA256 that the Linux
        # build (OpenSSL) derives: a data folder moves between the two.
        try:
            db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "zarvo.db"), uri=True)
            stored = db.execute("SELECT pin_hash FROM users WHERE id=?", (admin["id"],)).fetchone()[0]
            db.close()
            tag, rounds, salt, key = stored.split("$")
            want = hashlib.pbkdf2_hmac("sha256", b"2468", bytes.fromhex(salt), int(rounds), 32).hex()
            stored = (tag, key)
            want = ("pbkdf2-sha256", want)
        except Exception as e:  # noqa: BLE001 - reported as the check's detail
            stored, want = None, e
        check("PIN key is PBKDF2-HMAC-SHA256 of its salt and the PIN", stored == want, (stored, want))
        check("database checkpointed on close (no WAL left)",
              os.path.getsize(os.path.join(data, "zarvo.db-wal")) == 0
              if os.path.exists(os.path.join(data, "zarvo.db-wal")) else True, os.listdir(data))

        # A database that cannot be opened: the fatal path logs to server.log
        # and, with no console to press Enter in, exits 1 at once.
        broken = os.path.join(work, "broken")
        os.makedirs(os.path.join(broken, "zarvo.db"))
        bad = Zarvo(wine, exe, env, work, ["-data", win_path(broken), "-port", str(free_port()), "-no-browser"],
                    "broken")
        procs.append(bad)
        code = bad.wait(60)
        blog = os.path.join(broken, "server.log")
        blog = open(blog, encoding="utf-8", errors="replace").read() if os.path.exists(blog) else ""
        check("unopenable database: FATAL in server.log, exit 1 without waiting",
              code == 1 and "FATAL: cannot open database:" in blog and "Press Enter to exit..." in bad.stdout(),
              (code, blog, bad.stdout()[-300:]))

        # Restart on the same folder: the data and the PIN survive.
        busy.close()
        third = Zarvo(wine, exe, env, work, ["-data", win_path(data), "-port", str(port), "-no-browser"], "third")
        procs.append(third)
        http = Http(port)
        ping = wait_ping(http, third)
        check("restart on the same data folder", isinstance(ping, dict) and ping.get("app") == "zarvo",
              (ping, third.stdout(), third.stderr()))
        status, headers, body = http.json("POST", "/api/auth/login", {"user_id": admin["id"], "pin": "2468"})
        check("PIN still valid after the restart", status == 200, (status, body))
        cookie = headers.get("Set-Cookie", "") if headers else ""
        http.token = cookie.split("zv_token=", 1)[1].split(";", 1)[0] if "zv_token=" in cookie else ""
        status, _, body = http.json("GET", "/api/products")
        got = [p for p in body.get("items", []) if p.get("id") == pid] if isinstance(body, dict) else []
        check("product still there after the restart", len(got) == 1 and got[0]["name"] == name, (status, body))
        # Ctrl+C: Wine hands SIGINT to the console control handler.
        third.proc.send_signal(signal.SIGINT)
        code = third.wait(30)
        check("Ctrl+C stops cleanly with exit code 0", code == 0 and "ZARVO stopped. Bye!" in third.stdout(),
              (code, third.stdout()[-300:], third.stderr()[-300:]))
    finally:
        for p in procs:
            p.kill()
        try:
            busy.close()
        except OSError:
            pass
        if all(results):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept for inspection: " + work)
        passed = sum(1 for r in results if r)
        print("%d passed, %d failed" % (passed, len(results) - passed))
    sys.exit(0 if results and all(results) else 1)


if __name__ == "__main__":
    main()
