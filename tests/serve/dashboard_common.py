"""What the dashboard's browser test (dashboard_e2e.py) and its benchmark
(bench/serve/dashboard_bench.py) share: the first line a program prints, the
programs they need, and headless Chromium with the options both run it with.
"""
import os
import shutil
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class SetupError(RuntimeError):
    """A program that is missing or does not start."""


def first_line(proc, timeout, what):
    """The first line the process prints, within `timeout` seconds."""
    result = {}

    def read():
        result["line"] = proc.stdout.readline().strip()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(timeout)
    if not result.get("line"):
        proc.kill()
        said = f": {proc.stderr.read()}" if proc.stderr else ""
        raise SetupError(f"{what} printed nothing within {timeout} s{said}")
    return result["line"]


def find_program(setting, *names):
    """The program that the environment variable `setting` names, else the first of `names` on PATH."""
    path = os.environ.get(setting) or next(filter(None, (shutil.which(n) for n in names)), None)
    if not path:
        raise SetupError(f"{names[0]} not found: install it (scripts/deps.sh does) or set {setting}")
    return path


def chromium(window_size, profile_prefix, prefs=None):
    """Headless Chromium with a fresh profile, driven through chromedriver;
    `window_size` as "WIDTH,HEIGHT"."""
    options = webdriver.ChromeOptions()
    if prefs:
        options.add_experimental_option("prefs", prefs)
    options.binary_location = find_program("MODELQ_CHROMIUM", "chromium", "chromium-browser")
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--window-size=" + window_size,
                "--user-data-dir=" + tempfile.mkdtemp(prefix=profile_prefix)]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(find_program("MODELQ_CHROMEDRIVER", "chromedriver")), options=options)


class HostileLoad:
    """What other local programs can do to the server, bounded in count and
    time: `slow` connections without a token, each sending a request's header
    one byte a second (opened again when the server closes one), and `readers`
    clients with the token that read /api/config in a loop. Ends by itself
    after `limit` seconds."""

    def __init__(self, base, token, slow, readers, limit=120):
        import http.client
        import selectors
        import socket
        import time
        self._http, self._selectors, self._socket, self._time = http.client, selectors, socket, time
        self.address = base.split("//")[1]
        self.host, self.port = self.address.rsplit(":", 1)
        self.token, self.slow, self.readers, self.limit = token, slow, readers, limit
        self.done = threading.Event()
        self.reads = 0
        self.reopened = 0
        self.threads = []

    def __enter__(self):
        self.started = self._time.monotonic()
        self.threads.append(threading.Thread(target=self._slow_clients, daemon=True))
        for _ in range(self.readers):
            self.threads.append(threading.Thread(target=self._reader, daemon=True))
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        for t in self.threads:
            t.join(10)

    def _over(self):
        return self.done.is_set() or self._time.monotonic() - self.started > self.limit

    def _open(self):
        s = self._socket.socket()
        s.setblocking(False)
        try:
            s.connect((self.host, int(self.port)))
        except BlockingIOError:
            pass
        return [s, 0]

    def _slow_clients(self):
        request = f"GET /api/info HTTP/1.1\r\nHost: {self.address}\r\nX-Pad: {'x' * 200}\r\n\r\n".encode()
        conns = [self._open() for _ in range(self.slow)]
        while not self._over():
            for c in conns:
                try:
                    c[0].send(request[c[1]:c[1] + 1])
                    c[1] = (c[1] + 1) % len(request)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    c[0].close()
                    c[:] = self._open()
                    self.reopened += 1
            self.done.wait(1)
        for c in conns:
            c[0].close()

    def _reader(self):
        conn = None
        while not self._over():
            try:
                if conn is None:
                    conn = self._http.HTTPConnection(self.address, timeout=30)
                conn.request("GET", "/api/config", headers={"Authorization": "Bearer " + self.token})
                conn.getresponse().read()
                self.reads += 1
            except (OSError, self._http.HTTPException):
                if conn:
                    conn.close()
                conn = None
                self.done.wait(0.05)
        if conn:
            conn.close()
