#!/usr/bin/python3
"""The dashboard end to end: `modelq serve` on a virtual board (modelq-sim),
used through its page in headless Chromium.

    dashboard_e2e.py --tool PATH --sim PATH [--screenshot PNG]

Chromium and its driver come from PATH, or from MODELQ_CHROMIUM and
MODELQ_CHROMEDRIVER. Opens no port but the virtual board's pseudo-terminal.
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the module beside this one
from dashboard_common import chromium, first_line  # noqa: E402

ARGS = None


class Rig:
    """A virtual board with `modelq serve` on it, and the server's API."""

    def __init__(self):
        self.sim = subprocess.Popen([ARGS.sim, "--serial", "E2E1"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        self.port = first_line(self.sim, 10, "modelq-sim")
        self.server = subprocess.Popen([ARGS.tool, "--port", self.port, "serve", "--listen", "127.0.0.1:0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = first_line(self.server, 10, "modelq serve")
        self.base = self.url.split("/?")[0]
        self.token = self.url.split("token=")[1]

    def api(self, path, body=None):
        headers = {"Authorization": "Bearer " + self.token, "Origin": self.base}
        data = None
        if body is not None:
            headers["Content-Type"] = "application/json"
            data = json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, headers=headers,
                                     method="POST" if data is not None else "GET")
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def watch(self, until, timeout):
        """Reads the stream until `until(status, outputs)` holds; returns whether it did in time.
        `outputs` are the Output samples of the last event, from the board."""
        conn = http.client.HTTPConnection(self.base.split("//")[1], timeout=timeout)
        conn.request("GET", "/api/stream", headers={"Authorization": "Bearer " + self.token})
        r = conn.getresponse()
        end = time.monotonic() + timeout
        status, outputs, event = None, None, None
        try:
            while time.monotonic() < end:
                line = r.fp.readline().decode()
                if line.startswith("event: "):
                    event = line[7:].strip()
                elif line.startswith("data: "):
                    body = json.loads(line[6:])
                    if event == "status":
                        status = body
                    else:
                        outputs = body["values"][1]
                    if status is not None and until(status, outputs):
                        return True
        finally:
            conn.close()
        return False

    def end(self):
        for proc in (self.server, self.sim):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()


def browser(downloads):
    return chromium("1400,1650", "modelq-e2e-",
                    {"download.default_directory": downloads, "download.prompt_for_download": False})


def stopped(status, outputs):
    return not status["driven"] and outputs is not None and len(outputs) > 0 and all(v == 0 for v in outputs)


def running(status, outputs):
    return status["driven"] and outputs is not None and len(outputs) > 0 and outputs[-1] == 30


class Dashboard(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.end)

    def js(self, script):
        return self.driver.execute_script("return " + script)

    def text(self, id_):
        return self.driver.find_element(By.ID, id_).text

    def click(self, css):
        """A click as a person makes it: on the element brought to the middle of the view."""
        e = self.driver.find_element(By.CSS_SELECTOR, css)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", e)
        e.click()

    def type_into(self, id_, value):
        e = self.driver.find_element(By.ID, id_)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", e)
        e.send_keys(Keys.CONTROL, "a")
        e.send_keys(str(value))
        return e

    def test_page_drives_the_board_and_stops_it(self):
        downloads = tempfile.mkdtemp(prefix="modelq-e2e-downloads-")
        self.addCleanup(shutil.rmtree, downloads, True)
        self.driver = d = browser(downloads)
        self.addCleanup(d.quit)
        self.wait = WebDriverWait(d, 15)
        d.get(self.rig.url)
        self.wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        # The token became a cookie and left the address.
        self.assertEqual(d.current_url, self.rig.base + "/")
        cookies = {c["name"]: c for c in d.get_cookies()}
        cookie = cookies["modelq-" + self.rig.base.rsplit(":", 1)[1]]
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")

        with self.subTest("board information"):
            board = self.text("board")
            self.assertIn("E2E1", board)
            self.assertIn("KR/T", board)
            self.assertIn("Config", self.text("mode"))
            self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#config tbody tr")), 21)
            row = d.find_element(By.CSS_SELECTOR, '#config tr[data-name="ProportionalGain"]').text
            self.assertIn("PID比例ゲイン", row)
            self.assertIn("PID proportional gain", row)

        with self.subTest("a parameter out of range is refused on the page and sends nothing"):
            e = self.type_into("param-ReplyPeriod", 70000)
            button = d.find_element(By.CSS_SELECTOR, '#config tr[data-name="ReplyPeriod"] button')
            self.assertIn("invalid", e.get_attribute("class"))
            self.assertFalse(button.is_enabled())
            self.assertEqual(self.rig.api("/api/config")["parameters"][20]["value"], 1000)

        with self.subTest("editing a parameter in Control mode switches to Config mode and says so"):
            self.click('#modes button[data-code="3"]')
            self.wait.until(lambda _: "Control" in self.text("mode"))
            self.type_into("param-ReplyPeriod", 5)
            self.click('#config tr[data-name="ReplyPeriod"] button')
            self.wait.until(lambda _: self.text("shown-ReplyPeriod") == "5 ms")
            self.wait.until(lambda _: "to Config mode" in self.text("messages"))
            rows = {r["name"]: r for r in self.rig.api("/api/config")["parameters"]}
            self.assertEqual(rows["ReplyPeriod"]["value"], 5)

        with self.subTest("a step capture shows its run and exports it"):
            self.type_into("step-output", 600)
            self.type_into("step-duration", 0.5)
            self.click("#capture")
            self.wait.until(lambda _: self.text("step-state").startswith("run 1:"))
            samples = int(self.text("step-state").split(": ")[1].split()[0])
            self.assertGreater(samples, 50)  # 0.7 s at 5 ms
            self.assertEqual(self.js("window.dashboard.steps.chart.data.datasets.length"), 1)
            self.click("#export")
            csv = os.path.join(downloads, "step-response.csv")
            # Whole once it ends with its last line (the browser may show the name before the content).
            WebDriverWait(d, 10).until(lambda _: os.path.exists(csv) and open(csv, "rb").read().endswith(b"\n"))
            with open(csv, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertTrue(lines[0].startswith("run,output,ControlMethod"), lines[0])
            self.assertIn("Relative [rpm]", lines[0])
            self.assertEqual(len(lines), samples + 1)
            # After the step the motor stands.
            self.assertTrue(self.rig.watch(stopped, 5))

        with self.subTest("drive: the board runs and the plots get its samples"):
            self.type_into("drive-value", "300\n")
            self.wait.until(lambda _: self.text("value-Output") == "30.0 %")  # the board's library's text
            self.assertIn("driven", self.text("motor"))
            self.assertTrue(self.rig.watch(running, 5))
            self.wait.until(lambda _: self.js("window.dashboard.live.charts[0].chart.data.datasets[0].data.length") > 50)
            self.assertGreater(self.js("window.dashboard.stats.draws"), 5)
            self.assertEqual(self.js("window.dashboard.stats.lost"), 0)
            if ARGS.screenshot:
                time.sleep(1)  # a plot that shows a second of running
                d.save_screenshot(ARGS.screenshot)

        with self.subTest("STOP stops the motor"):
            self.click("#stop")
            self.assertTrue(self.rig.watch(stopped, 5), "the motor runs on after STOP")
            self.wait.until(lambda _: self.text("motor") == "stopped")
            self.assertEqual(self.js("document.getElementById('drive-value').value"), "0")

        with self.subTest("closing the page stops the motor"):
            self.type_into("drive-value", "300\n")
            self.assertTrue(self.rig.watch(running, 5))
            first = d.current_window_handle
            d.switch_to.new_window("tab")
            keeper = d.current_window_handle
            d.switch_to.window(first)
            d.close()
            d.switch_to.window(keeper)
            self.assertTrue(self.rig.watch(stopped, 5), "the motor runs on after its page closed")

    def test_ending_the_server_stops_the_motor(self):
        self.rig.api("/api/config", {"name": "ReplyPeriod", "value": 5})
        self.rig.api("/api/drive", {"value": 300})
        # Heartbeats until the end, so that the dead-man is not what stops it.
        done = threading.Event()

        def beat():
            while not done.wait(0.2):
                try:
                    self.rig.api("/api/heartbeat", {})
                except OSError:  # the server has gone
                    return

        beating = threading.Thread(target=beat)
        beating.start()
        self.addCleanup(beating.join)
        self.addCleanup(done.set)
        self.assertTrue(self.rig.watch(running, 5))
        self.rig.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.rig.server.wait(10), 0)
        done.set()
        # The board, asked by another program now that the server let it go.
        out = subprocess.run([ARGS.tool, "--port", self.rig.port, "--json", "monitor", "--for", "0.3",
                              "--values", "Output"], capture_output=True, text=True, timeout=30)
        samples = [json.loads(l) for l in out.stdout.splitlines() if l.startswith('{"t"')]
        self.assertGreater(len(samples), 5, out.stderr)
        self.assertTrue(all(s["Output"]["raw"] == 0 for s in samples), out.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
