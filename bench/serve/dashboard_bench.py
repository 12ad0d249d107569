#!/usr/bin/python3
"""The dashboard under the heaviest stream: ControlPeriod 1 ms, ReplyPeriod
1 ms, all six control values, on a virtual board, with the page open in
headless Chromium. Prints each figure beside its baseline from the same run:

- samples the page got per second, against the board's rate by its period,
  and the samples lost on the way;
- the page's redraws per second, against the frames the browser draws
  (requestAnimationFrame on the same page), and how far the plot's right
  edge lags the board (early and late in the run: a page that falls behind
  lags more and more);
- the server's processor time in % of one core, against `modelq monitor`
  reading the same periodic replies for as long.

    dashboard_bench.py --tool PATH --sim PATH [--seconds 10]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

# The module beside the browser test, without a __pycache__ in the source tree.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "serve"))
sys.dont_write_bytecode = True
from dashboard_common import SetupError, chromium, first_line  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))] if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    span = args.seconds

    sim = subprocess.Popen([args.sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = first_line(sim, 10, "modelq-sim")
    tool = [args.tool, "--port", port]
    try:
        for name in ("ControlPeriod", "ReplyPeriod"):
            subprocess.run(tool + ["config", name, "1"], check=True, stdout=subprocess.DEVNULL)

        # Baseline: the tool's own reader of the same replies.
        monitor = subprocess.Popen(tool + ["--json", "monitor", "--for", str(span)], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        lines = sum(1 for line in monitor.stdout if line.startswith('{"t"'))
        _, _, usage = os.wait4(monitor.pid, 0)
        monitor_cpu = 100 * (usage.ru_utime + usage.ru_stime) / span
        monitor_rate = lines / span

        server = subprocess.Popen(tool + ["serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        url = first_line(server, 10, "modelq serve")
        base = url.split("/#")[0]
        token = url.split("#token=")[1]

        def post(path, body):
            req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Authorization": "Bearer " + token, "Origin": base,
                                                  "Content-Type": "application/json"})
            return json.loads(urllib.request.urlopen(req, timeout=10).read())

        post("/api/mode", {"mode": "Control"})
        driver = chromium("1400,1000", "modelq-bench-")
        try:
            driver.get(url)
            while driver.execute_script("return document.body.dataset.ready") != "yes":
                time.sleep(0.1)
            # The browser's own frames, counted beside the page's redraws.
            driver.execute_script("window.frames_ = 0; (function f() { window.frames_++; requestAnimationFrame(f); })();")
            driver.execute_script("const e = document.getElementById('drive-value'); e.value = 300;"
                                  "e.dispatchEvent(new Event('change'));")
            time.sleep(2)  # settled

            def snapshot():
                return driver.execute_script(
                    "const s = window.dashboard.stats;"
                    "return {samples: s.samples, lost: s.lost, draws: s.draws, drawMs: s.drawMs, frames: window.frames_,"
                    " lags: s.lags.slice(-300)};"), cpu_seconds(server.pid), time.monotonic()

            (s0, c0, t0) = snapshot()
            time.sleep(span / 2)
            (s1, _, _) = snapshot()
            time.sleep(span / 2)
            (s2, c2, t2) = snapshot()
        finally:
            driver.quit()
            server.send_signal(signal.SIGTERM)
            server.wait(10)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)

    dt = t2 - t0
    draws = s2["draws"] - s0["draws"]
    rows = [
        ("samples to the page /s", f"{(s2['samples'] - s0['samples']) / dt:.0f}",
         "1000 (the board's, one per ms)"),
        ("samples lost", f"{s2['lost']}", "0"),
        ("page redraws /s", f"{draws / dt:.1f}", f"{(s2['frames'] - s0['frames']) / dt:.1f} (browser frames /s)"),
        ("ms per redraw", f"{(s2['drawMs'] - s0['drawMs']) / max(1, draws):.1f}", ""),
        ("plot lag p50/p95 ms, first half", f"{1000 * percentile(s1['lags'], .5):.0f}/{1000 * percentile(s1['lags'], .95):.0f}", ""),
        ("plot lag p50/p95 ms, second half", f"{1000 * percentile(s2['lags'], .5):.0f}/{1000 * percentile(s2['lags'], .95):.0f}",
         "(the same as the first half: no falling behind)"),
        ("server CPU % of one core", f"{100 * (c2 - c0) / dt:.1f}",
         f"{monitor_cpu:.1f} (modelq monitor, {monitor_rate:.0f} samples/s)"),
    ]
    print(f"dashboard: ControlPeriod 1 ms, ReplyPeriod 1 ms, six values, {span:g} s, page in headless Chromium")
    width = max(len(r[0]) for r in rows)
    print(f"{'':{width}}  {'measured':>10}  baseline")
    for name, value, baseline in rows:
        print(f"{name:{width}}  {value:>10}  {baseline}")


if __name__ == "__main__":
    try:
        main()
    except SetupError as e:
        sys.exit(str(e))
