#!/usr/bin/python3
"""The dashboard end to end: `modelq serve` on a virtual board (modelq-sim),
used through its page in headless Chromium.

    dashboard_e2e.py --tool PATH --sim PATH [--screenshot PNG]

Chromium and its driver come from PATH, or from MODELQ_CHROMIUM and
MODELQ_CHROMEDRIVER. Opens no port but the virtual boards' pseudo-terminals.
"""
import argparse
import csv
import http.client
import http.server
import json
import os
import re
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
from dashboard_common import HostileLoad, chromium, first_line  # noqa: E402

ARGS = None


def start_sim(serial, verbose=False):
    """A virtual board and its port name."""
    sim = subprocess.Popen([ARGS.sim, "--serial", serial] + (["-v"] if verbose else []), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE if verbose else subprocess.DEVNULL, text=True)
    return sim, first_line(sim, 10, "modelq-sim")


def end(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout:
        proc.stdout.close()


def start_sim_on(name, serial, verbose=False, within=30):
    """A virtual board on the pseudo-terminal `name`, free again: the system
    gives the lowest free number, so boards that get a lower one are kept
    until one gets it, then they end. One that gets a higher number shows the
    name held by another program (tests beside this one open terminals too):
    it ends, and the next is tried a little later, for `within` seconds."""
    number = int(name.split("/")[1])
    extra = []
    deadline = time.monotonic() + within
    try:
        while time.monotonic() < deadline:
            sim, port = start_sim(serial, verbose)
            if port == name:
                return sim
            if port.startswith("pts/") and int(port.split("/")[1]) < number:
                extra.append(sim)
            else:
                end(sim)
                time.sleep(0.2)
        raise AssertionError(f"no virtual board got {name} again within {within} s")
    finally:
        for e in extra:
            end(e)


class Rig:
    """A virtual board with `modelq serve` on it, and the server's API."""

    def __init__(self):
        self.sim, self.port = start_sim("E2E1")
        self.server = subprocess.Popen([ARGS.tool, "--port", self.port, "serve", "--listen", "127.0.0.1:0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = first_line(self.server, 10, "modelq serve")
        self.base = self.url.split("/#")[0]
        self.token = self.url.split("#token=")[1]
        # What the server says on standard error, as it comes.
        self.said = []

        def listen():
            for line in self.server.stderr:
                self.said.append(line)

        threading.Thread(target=listen, daemon=True).start()

    def says(self, text, timeout):
        end_at = time.monotonic() + timeout
        while time.monotonic() < end_at:
            if any(text in line for line in self.said):
                return True
            time.sleep(0.05)
        return False

    def api(self, path, body=(), method=None):
        """GET without `body`; POST with it, or with none for None."""
        headers = {"Authorization": "Bearer " + self.token, "Origin": self.base}
        data = None
        if body is None:
            data = b""
        elif body != ():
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
            end(proc)


class Snoop(http.server.ThreadingHTTPServer):
    """Another local web server, on a port of its own: writes down the header
    fields of every request it gets."""

    def __init__(self):
        self.seen = []
        snoop = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                snoop.seen.append(dict(self.headers.items()) | {"path": self.path})
                body = b"<!doctype html><title>another local server</title><img src='/pixel'>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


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
        # The token left the address; no cookie carries it.
        self.assertEqual(d.current_url, self.rig.base + "/")
        self.assertEqual(d.get_cookies(), [])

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

        with self.subTest("step runs line up at the step seen in their samples, and export with code names"):
            self.type_into("step-output", 600)
            self.type_into("step-duration", 0.5)
            # Two runs that record different spans before the step.
            for number, before in ((1, 0.2), (2, 0.05)):
                self.type_into("step-before", before)
                self.click("#capture")
                self.wait.until(lambda _: self.text("step-state").startswith(f"run {number}:"))
            runs = self.js("window.dashboard.steps.runs.map((r) => ({t: r.t, values: r.values}))")
            self.assertEqual(self.js("window.dashboard.steps.plot.series.length"), 3)  # time and two runs
            samples = 0
            for run in runs:
                samples += len(run["t"])
                output = run["values"][1]
                at = next(k for k, t in enumerate(run["t"]) if t >= 0)
                # The step is the first sample at 0 s, on the board's clock: before it the output stood.
                self.assertEqual(run["t"][at], 0, run["t"][:at + 2])
                self.assertEqual(output[at], 60, output[at - 2:at + 2])
                self.assertTrue(all(v == 0 for v in output[:at]), output[:at])
                # Position from where the run began.
                self.assertEqual(run["values"][4][0], 0)
            # Both runs cover about the same way from their starts (the board's count went on between them).
            first_end, second_end = (r["values"][4][-1] for r in runs)
            self.assertNotEqual(first_end, 0)
            self.assertLess(abs(second_end - first_end), 0.25 * abs(first_end), (first_end, second_end))

            self.click("#export")
            csv_path = os.path.join(downloads, "step-response.csv")
            # Whole once it ends with its last line (the browser may show the name before the content).
            WebDriverWait(d, 10).until(lambda _: os.path.exists(csv_path) and open(csv_path, "rb").read().endswith(b"\n"))
            with open(csv_path, encoding="utf-8") as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(rows), samples)
            self.assertIn("Relative [rpm]", rows[0])
            states = {c["name"] for c in self.rig.api("/api/info")["states"]}
            for row in rows:
                self.assertEqual((row["ControlMethod"], row["ControlMethod name"]), ("0", "OpenLoop"))
                self.assertIn(row["State name"], states, row)
            # After the step the motor stands.
            self.assertTrue(self.rig.watch(stopped, 5))

        with self.subTest("tuning in Velocity: two gains draw different curves and different metrics"):
            self.click("#clear-runs")
            self.rig.api("/api/config", {"name": "ControlMethod", "value": "Velocity"})
            self.rig.api("/api/config", {"name": "ReplyPeriod", "value": 1})
            self.click("#reload")
            velocity = next(r for r in self.rig.api("/api/info")["drive"]["ranges"] if r["unit"] == "rpm")
            self.wait.until(lambda _: self.text("step-unit") == velocity["raw_unit"])
            self.type_into("step-output", 1000)
            self.type_into("step-duration", 0.4)
            self.type_into("step-before", 0.05)
            for number, gain in ((1, 1024), (2, 8192)):
                self.rig.api("/api/config", {"name": "ProportionalGain", "value": gain})
                # Each run from rest: the motor coasts down from the one before.
                self.click('#modes button[data-code="3"]')
                self.wait.until(lambda _: "Control" in self.text("mode"))
                self.wait.until(lambda _: re.fullmatch(r"-?\d+ rpm", self.text("value-Relative"))
                                and abs(int(self.text("value-Relative").split()[0])) < 5)
                self.click("#capture")
                self.wait.until(lambda _: self.text("step-state").startswith(f"run {number}:"))
            d.execute_script("document.getElementById('step-show').value = 'Relative';"
                             "document.getElementById('step-show').dispatchEvent(new Event('change'))")
            runs = self.js("window.dashboard.steps.runs.map((r) => ({t: r.t, speed: r.values[5], "
                           "metrics: r.metrics, gain: r.parameters.ProportionalGain}))")
            self.assertEqual([r["gain"] for r in runs], [1024, 8192])
            soft, hard = runs
            # The curves: at the same time after the step, the harder gain is further on its way.
            at = next(k for k, t in enumerate(soft["t"]) if t >= 0.01)
            self.assertNotEqual(soft["speed"][at], hard["speed"][at])
            for r in runs:
                m = r["metrics"]
                self.assertEqual((m["quantity"], m["unit"]), ("speed", "rpm"))
                self.assertIsNotNone(m["rise_time"], m)
            self.assertLess(hard["metrics"]["rise_time"], soft["metrics"]["rise_time"])
            self.assertNotEqual(hard["metrics"]["overshoot"], soft["metrics"]["overshoot"])
            # Beside each run in the list, as the page shows them.
            for r, row in zip(runs, d.find_elements(By.CSS_SELECTOR, "#runs tbody tr")):
                shown = re.search(r"rise time ([\d.]+) ms", row.text)
                self.assertIsNotNone(shown, row.text)
                self.assertAlmostEqual(float(shown.group(1)), r["metrics"]["rise_time"] * 1000, delta=0.06)
                self.assertIn("overshoot", row.text)
                self.assertIn("settling time", row.text)
                self.assertIn("steady-state error", row.text)
            csv_path = os.path.join(downloads, "step-response (1).csv")
            self.click("#export")
            WebDriverWait(d, 10).until(lambda _: os.path.exists(csv_path) and open(csv_path, "rb").read().endswith(b"\n"))
            with open(csv_path, encoding="utf-8") as f:
                rows = list(csv.DictReader(f))
            by_run = {row["run"]: row for row in rows}
            self.assertEqual(len(by_run), 2)
            for r, row in zip(runs, by_run.values()):
                self.assertEqual(row["measured unit"], "rpm")
                self.assertAlmostEqual(float(row["rise time [ms]"]), r["metrics"]["rise_time"] * 1000, delta=0.06)
                self.assertAlmostEqual(float(row["steady-state error"]), r["metrics"]["steady_state_error"], delta=0.06)
            self.assertTrue(self.rig.watch(stopped, 5))

        with self.subTest("STOP during a step stops the motor at once"):
            self.type_into("step-duration", 8)
            self.click("#capture")
            # Once the board drives the step (before it, the output stands at 0).
            self.assertTrue(self.rig.watch(lambda st, outs: st["stepping"] and bool(outs) and outs[-1] != 0, 5))
            stop_at = time.monotonic()
            self.click("#stop")
            self.assertTrue(self.rig.watch(stopped, 2), "the motor runs on after STOP")
            self.assertLess(time.monotonic() - stop_at, 1.5)
            self.wait.until(lambda _: "STOP" in self.text("step-state"))
            self.assertIn("Velocity", self.text("runs"))
            self.rig.api("/api/config", {"name": "ControlMethod", "value": "OpenLoop"})
            self.rig.api("/api/config", {"name": "ProportionalGain", "value": 1024})
            self.rig.api("/api/config", {"name": "ReplyPeriod", "value": 5})
            self.click("#reload")
            self.wait.until(lambda _: self.text("step-unit") != velocity["raw_unit"])
            # Back in Control mode, where the board was before.
            self.click('#modes button[data-code="3"]')
            self.wait.until(lambda _: "Control" in self.text("mode"))

        with self.subTest("the drive box marks a value out of range, sends nothing and says so once"):
            e = self.type_into("drive-value", "5000\n")
            self.assertIn("invalid", e.get_attribute("class"))
            self.wait.until(lambda _: "5000" in self.text("messages"))
            lines = [m.text for m in d.find_elements(By.CSS_SELECTOR, "#messages .message") if "5000" in m.text]
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(self.rig.watch(stopped, 5))
            # In another control method the box takes that method's range, as the API gives it.
            self.rig.api("/api/config", {"name": "ControlMethod", "value": "Velocity"})
            self.click("#reload")
            velocity = next(r for r in self.rig.api("/api/info")["drive"]["ranges"] if r["unit"] == "rpm")
            self.wait.until(lambda _: e.get_attribute("max") == str(velocity["max"]))
            self.assertEqual(self.text("drive-unit"), velocity["raw_unit"])
            for value, invalid in ((velocity["max"], False), (velocity["max"] + 1, True), (5000, True)):
                self.type_into("drive-value", value)
                self.assertEqual("invalid" in e.get_attribute("class"), invalid, value)
            self.type_into("drive-value", 0)
            self.rig.api("/api/config", {"name": "ControlMethod", "value": "OpenLoop"})
            self.click("#reload")
            self.wait.until(lambda _: e.get_attribute("max") == "1000")

        with self.subTest("Reset asks first, and a No sends nothing"):
            mode = self.text("mode")
            reset = next(b for b in d.find_elements(By.CSS_SELECTOR, "#modes button") if b.text.startswith("Reset"))
            d.execute_script("arguments[0].scrollIntoView({block: 'center'})", reset)
            reset.click()
            self.assertTrue(self.js("document.getElementById('confirm').open"))
            self.assertIn("Reset", self.text("confirm-text"))
            d.find_element(By.ID, "confirm-no").click()
            self.assertFalse(self.js("document.getElementById('confirm').open"))
            time.sleep(0.3)
            self.assertEqual(self.rig.api("/api/config")["mode"]["name"], mode.split()[0])

        with self.subTest("drive: the board runs and the plots get its samples"):
            self.type_into("drive-value", "300\n")
            self.wait.until(lambda _: self.text("value-Output") == "30.0 %")  # the board's library's text
            self.assertIn("driven", self.text("motor"))
            self.assertTrue(self.rig.watch(running, 5))
            self.wait.until(lambda _: self.js("window.dashboard.live.plots[0].plot.data[0].length") > 50)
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

    # What the layout check measures in the page, from the DOM and the plots: the
    # page's overflow, every control that a message strip covers (checked where
    # a person sees it: scrolled to the middle of the view, the control is what
    # is at its centre), the parameter table's Set buttons and Japanese column,
    # the axis titles that do not fit beside their plot, and the first plot's
    # zero on both axes.
    LAYOUT = r"""
    const view = document.documentElement.clientWidth;
    const out = {overflow: document.documentElement.scrollWidth - view, covered: [], setButtons: [], jaNarrow: [],
                 titlesCut: [], zeroGap: null, speedSpan: null, speedTop: null};
    const box = document.getElementById('messages').getBoundingClientRect();
    for (const c of document.querySelectorAll('main button, main input, main select')) {
      if (!c.offsetParent) continue;
      c.scrollIntoView({block: 'center'});
      const r = c.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const m = document.getElementById('messages').getBoundingClientRect();
      if (!(hit === c || c.contains(hit)) || (r.bottom > m.top && r.top < m.bottom))
        out.covered.push(c.id || c.textContent || c.outerHTML.slice(0, 60));
    }
    window.scrollTo(0, 0);
    // Whole, in the view, on one line (as high as the buttons above the table).
    const line = document.getElementById('reload').getBoundingClientRect().height;
    for (const b of document.querySelectorAll('#config tbody button')) {
      const r = b.getBoundingClientRect();
      if (r.width < 20 || r.right > view || b.scrollWidth > b.clientWidth + 1 || r.height > line + 1)
        out.setButtons.push(b.closest('tr').dataset.name);
    }
    const em = parseFloat(getComputedStyle(document.querySelector('#config td[lang=ja]')).fontSize);
    for (const td of document.querySelectorAll('#config td[lang=ja]'))
      if (td.clientWidth < 6 * em) out.jaNarrow.push(td.textContent + ' ' + td.clientWidth);
    const ctx = document.createElement('canvas').getContext('2d');
    const plots = [...window.dashboard.live.plots.map((e) => e.plot), window.dashboard.steps.plot];
    for (const u of plots) {
      u.axes.forEach((a, i) => {
        if (!a.label) return;
        ctx.font = a.labelFont[0] || a.labelFont;
        // Drawn centred on the plot's area, within the plot's canvas.
        const vertical = a.side % 2 === 1;
        const centre = ((vertical ? u.bbox.top + u.bbox.height / 2 : u.bbox.left + u.bbox.width / 2)) / devicePixelRatio;
        const room = 2 * Math.min(centre, (vertical ? u.height : u.width) - centre);
        if (ctx.measureText(a.label).width > room) out.titlesCut.push(a.label);
      });
    }
    const first = window.dashboard.live.plots[0].plot;
    out.zeroGap = Math.abs(first.valToPos(0, 'y0') - first.valToPos(0, 'y1'));
    const speed = window.dashboard.live.plots[1].plot;
    out.speedSpan = speed.scales.y0.max - speed.scales.y0.min;
    out.speedTop = Math.max(Math.abs(speed.scales.y0.max), Math.abs(speed.scales.y0.min));
    return out;
    """

    def test_layout_at_800_and_1400_px(self):
        self.rig.api("/api/config", {"name": "ReplyPeriod", "value": 5})
        for width in (800, 1400):
            with self.subTest(width=width):
                self.driver = d = chromium(f"{width},1000", "modelq-e2e-")
                try:
                    d.set_window_size(width, 1000)
                    self.wait = WebDriverWait(d, 15)
                    d.get(self.rig.url)
                    self.wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
                    self.assertEqual(self.js("window.innerWidth"), width)
                    places = "return [...document.querySelectorAll('main > section, #messages')].map((e) => {" \
                             " const r = e.getBoundingClientRect(); return [e.id, r.left, r.top + scrollY, r.width, r.height]; })"
                    before = d.execute_script(places)
                    # Messages of each kind while the motor runs: a note, a refusal, a few more.
                    self.type_into("drive-value", "300\n")
                    self.wait.until(lambda _: "driven" in self.text("motor"))
                    self.type_into("drive-value", "5000\n")
                    self.click("#apply-gains")
                    for _ in range(4):
                        self.click("#export")
                    self.wait.until(lambda _: len(d.find_elements(By.CSS_SELECTOR, "#messages .message")) >= 3)
                    self.type_into("drive-value", "300\n")
                    time.sleep(1.5)  # a constant speed in the window
                    # The messages moved nothing on the page.
                    self.assertEqual(d.execute_script(places), before)
                    m = d.execute_script(self.LAYOUT)
                    self.assertLessEqual(m["overflow"], 0, "the page scrolls sideways")
                    self.assertEqual(m["covered"], [], "controls under a message")
                    self.assertEqual(m["setButtons"], [], "Set buttons cut off or outside the view")
                    self.assertEqual(m["jaNarrow"], [], "the Japanese column narrower than six characters")
                    self.assertEqual(m["titlesCut"], [], "axis titles longer than their plot")
                    self.assertLess(m["zeroGap"], 1, "output and current put zero at different heights")
                    # A constant speed is not blown up to fill the plot.
                    self.assertGreater(m["speedTop"], 100)
                    self.assertGreaterEqual(m["speedSpan"], 0.1 * m["speedTop"])
                    if ARGS.screenshot:
                        d.execute_script("window.scrollTo(0, 0)")
                        d.save_screenshot(ARGS.screenshot.replace(".png", f"-{width}.png"))
                    self.click("#stop")
                    self.assertTrue(self.rig.watch(stopped, 5))
                finally:
                    d.quit()

    def test_a_silent_board_is_shown_with_a_retry(self):
        self.rig.sim.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.rig.sim.poll() is None and self.rig.sim.send_signal(signal.SIGCONT))
        self.driver = d = browser(tempfile.mkdtemp(prefix="modelq-e2e-downloads-"))
        self.addCleanup(d.quit)
        wait = WebDriverWait(d, 15)
        d.get(self.rig.url)
        wait.until(lambda _: self.js("!document.getElementById('problem-section').hidden"))
        self.assertIn("no reply", self.text("problem-text"))
        self.assertEqual(self.text("mode"), "mode unknown")
        # Nothing of the board shows before it answers: no slider, no table.
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "main > section:not([hidden]):not(#problem-section)"), [])
        self.rig.sim.send_signal(signal.SIGCONT)
        self.click("#retry")
        wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        self.assertTrue(self.js("document.getElementById('problem-section').hidden"))
        self.assertIn("E2E1", self.text("board"))

    def test_the_token_stays_with_the_page(self):
        snoop = Snoop()
        self.addCleanup(snoop.shutdown)
        self.driver = d = browser(tempfile.mkdtemp(prefix="modelq-e2e-downloads-"))
        self.addCleanup(d.quit)
        wait = WebDriverWait(d, 15)
        d.get(self.rig.url)
        wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        self.js("document.getElementById('stop').click()")
        # Another local web server, opened in the same browser, and loaded from the dashboard's tab too.
        d.get(snoop.base + "/")
        d.switch_to.new_window("tab")
        d.get(snoop.base + "/other")
        WebDriverWait(d, 10).until(lambda _: len(snoop.seen) >= 3)
        for seen in snoop.seen:
            self.assertNotIn("Cookie", seen)
            self.assertFalse(any(self.rig.token in v for v in seen.values()), seen)
        # The dashboard's tab again, reloaded: it works from the token it kept, and the address holds none.
        d.switch_to.window(d.window_handles[0])
        d.back()
        wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        d.refresh()
        wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        self.assertEqual(d.current_url, self.rig.base + "/")
        self.assertIn("E2E1", self.text("board"))
        wait.until(lambda _: self.text("link") == "stream on")

    def test_a_lost_board_is_shown_and_found_again(self):
        self.driver = d = browser(tempfile.mkdtemp(prefix="modelq-e2e-downloads-"))
        self.addCleanup(d.quit)
        wait = WebDriverWait(d, 15)
        d.get(self.rig.url)
        wait.until(lambda _: self.js("document.body.dataset.ready") == "yes")
        self.type_into("drive-value", "300\n")
        wait.until(lambda _: "driven" in self.text("motor"))
        name = self.rig.port
        self.rig.sim.kill()
        self.rig.sim.wait()
        wait.until(lambda _: self.text("lost") == "board lost: hung up")
        self.assertIn("lost", self.js("document.body.className"))
        self.assertEqual(self.text("link"), "stream off")
        self.assertEqual(self.text("motor"), "motor unknown")
        self.assertTrue(self.rig.says("board lost: hung up while the motor was driven", 5), self.rig.said)
        self.click("#stop")
        wait.until(lambda _: "board lost" in self.text("messages"))

        # Another board on the lost one's port name is not taken...
        other = start_sim_on(name, "WRNG")
        self.addCleanup(end, other)
        self.assertTrue(self.rig.says("not taken", 10), self.rig.said)
        # ...nor the same board on another name.
        same_elsewhere, elsewhere = start_sim("E2E1")
        self.addCleanup(end, same_elsewhere)
        self.assertNotEqual(elsewhere, name)
        time.sleep(1.5)  # six looks for the board
        self.assertEqual(self.text("lost"), "board lost: hung up")
        end(other)
        end(same_elsewhere)

        # The same board on the same name: taken, and its first request after the product information is
        # the client library's stop, which asks the board's mode first and sends the stop in Control mode.
        # A board that starts again, as this one, is in Config mode, where its motor stands.
        back = start_sim_on(name, "E2E1", verbose=True)
        self.addCleanup(end, back)
        wait.until(lambda _: self.text("lost") == "")
        self.assertNotIn("lost", self.js("document.body.className"))
        wait.until(lambda _: self.text("link") == "stream on")
        wait.until(lambda _: "E2E1" in self.text("board"))
        self.assertTrue(self.rig.says("board back; the motor was driven when the line went, and the board is not in "
                                      "Control mode", 5), self.rig.said)
        end(back, signal.SIGTERM)
        requests = [l.split()[2].rstrip(",") for l in back.stderr.read().splitlines() if "request 0x" in l]
        asked = [r for r in requests if r != "0x03"]  # the product information that told it apart
        self.assertEqual(asked[:1], ["0x06"], requests)
        self.assertNotIn("0x21", requests)  # nothing drove the motor

    def test_sigterm_under_hostile_load_ends_the_server_with_the_motor_stopped(self):
        with HostileLoad(self.rig.base, self.rig.token, slow=150, readers=8, limit=60):
            time.sleep(1)
            self.rig.api("/api/drive", {"value": 300})
            # Heartbeats until the end, so that the dead-man is not what stops it.
            for _ in range(5):
                self.assertTrue(self.rig.api("/api/heartbeat", None)["ok"])
                time.sleep(0.2)
            self.assertTrue(self.rig.watch(lambda status, _: status["driven"], 5))
            self.rig.server.send_signal(signal.SIGTERM)
            self.assertEqual(self.rig.server.wait(10), 0)
        # The board, asked by another program now that the server let it go.
        out = subprocess.run([ARGS.tool, "--port", self.rig.port, "--json", "status"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(json.loads(out.stdout)["values"]["Output"]["raw"], 0, out.stdout + out.stderr)

    def test_ending_the_server_stops_the_motor(self):
        self.rig.api("/api/config", {"name": "ReplyPeriod", "value": 5})
        self.rig.api("/api/drive", {"value": 300})
        # Heartbeats until the end, so that the dead-man is not what stops it.
        done = threading.Event()

        def beat():
            while not done.wait(0.2):
                try:
                    self.rig.api("/api/heartbeat", None)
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
