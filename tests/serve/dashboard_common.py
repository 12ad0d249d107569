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
