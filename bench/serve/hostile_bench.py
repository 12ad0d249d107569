#!/usr/bin/python3
"""The dashboard's STOP and dead-man under hostile local load, beside the same
server idle in the same run. The load: 200 connections without a token that
send a request's header one byte a second (more than any pool of threads),
and 16 clients with the token reading /api/config in a loop. Prints, idle and
loaded:

- STOP answered: from the request to its answer (median and worst of 10);
- stop frame on the line: from the request to the stop frame at the virtual
  board (its log of every request, read as it comes);
- dead-man: from the last drive to the stop frame, with no heartbeat (3 runs);

then what 200 MB of header lines without a token and a chunked body of
200 MB with it leave in the server's memory (resident set, against its own
before them), and SIGTERM during the load: how long the server takes to end,
and whether the motor got its stop.

    hostile_bench.py --tool PATH --sim PATH
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "serve"))
sys.dont_write_bytecode = True
from dashboard_common import HostileLoad, SetupError, first_line  # noqa: E402

STOP, DRIVE = "request 0x20", "request 0x21"


class Board:
    """modelq-sim with its log of requests, each with its time of arrival here."""

    def __init__(self, sim):
        self.proc = subprocess.Popen([sim, "-v"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = first_line(self.proc, 10, "modelq-sim")
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            if STOP in line or DRIVE in line:
                with self.changed:
                    self.lines.append((time.monotonic(), line))
                    self.changed.notify_all()

    def first_after(self, what, since, timeout=10):
        """When the first `what` came after `since`; None if none within `timeout`."""
        end = time.monotonic() + timeout
        with self.changed:
            while True:
                for at, line in self.lines:
                    if at >= since and what in line:
                        return at
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def flood(address, head, piece, total):
    """Sends `head`, then `piece` over and over up to `total` bytes or until the
    server closes the connection; returns the bytes it took."""
    import socket
    host, port = address.rsplit(":", 1)
    sent = 0
    with socket.create_connection((host, int(port)), timeout=5) as s:
        try:
            s.sendall(head)
            while sent < total:
                s.sendall(piece)
                sent += len(piece)
        except OSError:
            pass
    return sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--slow", type=int, default=200)
    parser.add_argument("--readers", type=int, default=16)
    args = parser.parse_args()

    board = Board(args.sim)
    server = subprocess.Popen([args.tool, "--port", board.port, "serve", "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = first_line(server, 10, "modelq serve")
        base, token = url.split("/#")[0], url.split("#token=")[1]

        def post(path, body=None):
            headers = {"Authorization": "Bearer " + token, "Origin": base}
            data = b""
            if body is not None:
                headers["Content-Type"] = "application/json"
                data = json.dumps(body).encode()
            req = urllib.request.Request(base + path, data=data, method="POST", headers=headers)
            return json.loads(urllib.request.urlopen(req, timeout=30).read())

        def measure():
            answers, frames, deadman = [], [], []
            for _ in range(10):
                post("/api/drive", {"value": 300})
                time.sleep(0.05)
                t0 = time.monotonic()
                post("/api/stop")
                answers.append(1000 * (time.monotonic() - t0))
                at = board.first_after(STOP, t0)
                frames.append(1000 * (at - t0) if at else float("inf"))
            for _ in range(3):
                post("/api/drive", {"value": 300})
                last = time.monotonic()  # the drive counts as the last heartbeat
                at = board.first_after(STOP, last, 5)
                deadman.append((at - last) if at else float("inf"))
            return answers, frames, deadman

        idle = measure()
        address = base.split("//")[1]
        rss_before = rss_kib(server.pid)
        took_headers = flood(address, f"GET /api/info HTTP/1.1\r\nHost: {address}\r\n".encode(),
                             b"X-Pad: " + b"x" * 1000 + b"\r\n", 200 << 20)
        chunk = b"100000\r\n" + b" " * 0x100000 + b"\r\n"
        took_body = flood(address, (f"POST /api/drive HTTP/1.1\r\nHost: {address}\r\nOrigin: {base}\r\n"
                                    f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n").encode(), chunk, 200 << 20)
        time.sleep(0.5)
        rss_after = rss_kib(server.pid)
        with HostileLoad(base, token, args.slow, args.readers) as load:
            time.sleep(2)  # the slow connections are all open
            loaded = measure()
            reads = load.reads
            # SIGTERM while the load goes on, the motor driven.
            post("/api/drive", {"value": 300})
            t0 = time.monotonic()
            server.send_signal(signal.SIGTERM)
            try:
                code = server.wait(20)
            except subprocess.TimeoutExpired:
                code = None
            ended = time.monotonic() - t0
            stopped = board.first_after(STOP, t0, 2) is not None
    finally:
        if server.poll() is None:
            server.kill()
        board.proc.send_signal(signal.SIGTERM)
        board.proc.wait(10)

    def ms(values):
        return f"{statistics.median(values):.1f} / {max(values):.1f}"

    print(f"dashboard under load: {args.slow} slow connections without a token, {args.readers} clients reading "
          f"/api/config in a loop ({reads} reads while measured); virtual board")
    rows = [
        ("STOP answered, ms (median / worst)", ms(loaded[0]), ms(idle[0])),
        ("stop frame on the line, ms", ms(loaded[1]), ms(idle[1])),
        ("dead-man stop after the last drive, s", " ".join(f"{d:.3f}" for d in loaded[2]),
         " ".join(f"{d:.3f}" for d in idle[2])),
        ("server memory after 200 MB of header lines and a 200 MB chunked body, MiB",
         f"{rss_after / 1024:.1f}", f"{rss_before / 1024:.1f} before them"),
        ("bytes taken of the 200 MB before the connection closed, KiB",
         f"{took_headers / 1024:.0f} / {took_body / 1024:.0f}", "(what the socket buffers hold, then refused)"),
        ("SIGTERM to the end of the server, s", f"{ended:.2f} (exit {code}, motor stopped: {stopped})", ""),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"{'':{width}}  {'loaded':>26}  idle (baseline)")
    for name, value, baseline in rows:
        print(f"{name:{width}}  {value:>26}  {baseline}")


if __name__ == "__main__":
    try:
        main()
    except SetupError as e:
        sys.exit(str(e))
