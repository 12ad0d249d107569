#!/usr/bin/python3
"""The dashboard under the heaviest stream: ControlPeriod 1 ms, ReplyPeriod
1 ms, all six control values, on a virtual board, with one page open in
headless Chromium. Prints each figure beside its baseline from the same run:

- the server's processor time and resident memory, against a plain C reader
  of the same periodic replies (stream_receiver, through the port library
  alone) for as long;
- samples the page got per second, against the board's rate, and the
  samples lost on the way;
- the page's redraws of its three live plots per second, against the frames
  the browser draws, and how far the plot's right edge lags the board (early
  and late in the run: a page that falls behind lags more and more);
- the processor time of the browser's renderer processes (the page's
  script, the plotting library and the browser's drawing), and of the whole
  browser;
- whether the stream is compressed (asked for with Accept-Encoding);
- the server's wake-ups per second (context switches of all its threads)
  with the page open on a board in Config mode and the motor standing,
  against the same server with no page.

    dashboard_bench.py --tool PATH --sim PATH --receiver PATH [--seconds 10]
"""
import argparse
import http.client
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


def run_seconds(pid):
    """Processor seconds so far of every live thread of the process, to the
    nanosecond (the scheduler's own count: clock ticks are too coarse for a
    server that uses a percent of a core in a short run)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended
    return total / 1e9


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wakeups(pid):
    """Context switches of every thread of the process so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended
    return total


def descendants(root):
    """The processes under `root`, with their command lines."""
    parents = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    out, todo = [], [root]
    while todo:
        parent = todo.pop()
        for pid, ppid in parents.items():
            if ppid == parent:
                out.append(pid)
                todo.append(pid)
    found = {}
    for pid in out:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found[pid] = f.read().replace(b"\0", b" ").decode(errors="replace")
        except FileNotFoundError:
            pass
    return found


def browser_cpu(driver_pid):
    """Processor seconds so far of the browser's renderers, and of the whole browser."""
    renderers = whole = 0.0
    for pid, cmdline in descendants(driver_pid).items():
        try:
            c = cpu_seconds(pid)
        except FileNotFoundError:
            continue
        whole += c
        if "--type=renderer" in cmdline:
            renderers += c
    return renderers, whole


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))] if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--receiver", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    span = args.seconds
    idle_span = min(5.0, span)

    sim = subprocess.Popen([args.sim], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = first_line(sim, 10, "modelq-sim")
    tool = [args.tool, "--port", port]
    try:
        for name in ("ControlPeriod", "ReplyPeriod"):
            subprocess.run(tool + ["config", name, "1"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(tool + ["mode", "Control"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # Baseline: a plain C reader of the same replies.
        receiver = subprocess.Popen([args.receiver, port, str(span)], stdout=subprocess.PIPE, text=True)
        time.sleep(span / 2)
        receiver_kib = resident_kib(receiver.pid)
        frames = int(receiver.stdout.read().strip() or 0)
        _, _, usage = os.wait4(receiver.pid, 0)
        receiver_cpu = 100 * (usage.ru_utime + usage.ru_stime) / span
        receiver_rate = frames / span
        subprocess.run(tool + ["mode", "Config"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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

        # The stream's encoding when compression is offered.
        conn = http.client.HTTPConnection(base.split("//")[1], timeout=10)
        conn.request("GET", "/api/stream", headers={"Authorization": "Bearer " + token,
                                                    "Accept-Encoding": "gzip, deflate, br, zstd"})
        encoding = conn.getresponse().getheader("Content-Encoding") or "none"
        conn.close()

        # Wake-ups of the server alone, then with the page open: Config mode, the motor standing.
        time.sleep(1)
        w0 = wakeups(server.pid)
        time.sleep(idle_span)
        alone_wakeups = (wakeups(server.pid) - w0) / idle_span

        driver = chromium("1400,1000", "modelq-bench-")
        try:
            driver.get(url)
            while driver.execute_script("return document.body.dataset.ready") != "yes":
                time.sleep(0.1)
            time.sleep(1)
            w0 = wakeups(server.pid)
            time.sleep(idle_span)
            idle_wakeups = (wakeups(server.pid) - w0) / idle_span

            post("/api/mode", {"mode": "Control"})
            driver.execute_script("const e = document.getElementById('drive-value'); e.value = 300;"
                                  "e.dispatchEvent(new Event('change'));")
            time.sleep(1)
            # The frames the browser draws when asked for every one, for a second before the
            # measurement (a counter in every frame would cost the renderer what it counts).
            browser_fps = driver.execute_async_script(
                "const done = arguments[0]; let n = 0; const end = performance.now() + 1000;"
                "requestAnimationFrame(function f(now) { n++; if (now < end) requestAnimationFrame(f); else done(n); });")
            time.sleep(1)  # settled
            if os.environ.get("BENCH_JS"):
                driver.execute_script(os.environ["BENCH_JS"])
            chrome = driver.service.process.pid

            def snapshot():
                return (driver.execute_script(
                    "const s = window.dashboard.stats;"
                    "return {samples: s.samples, lost: s.lost, draws: s.draws, drawMs: s.drawMs,"
                    " lags: s.lags.slice(-300)};"), run_seconds(server.pid), browser_cpu(chrome), time.monotonic())

            (s0, c0, b0, t0) = snapshot()
            time.sleep(span / 2)
            (s1, _, _, _) = snapshot()
            time.sleep(span / 2)
            (s2, c2, b2, t2) = snapshot()
            server_kib = resident_kib(server.pid)
        finally:
            driver.quit()
            server.send_signal(signal.SIGTERM)
            server.wait(10)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)

    dt = t2 - t0
    draws = s2["draws"] - s0["draws"]
    server_cpu = 100 * (c2 - c0) / dt
    rows = [
        ("server CPU % of one core", f"{server_cpu:.1f}", "<= 1.5x",
         f"{receiver_cpu:.1f} (C receiver, {receiver_rate:.0f} frames/s): {server_cpu / max(receiver_cpu, 0.01):.2f}x"),
        ("server resident MiB", f"{server_kib / 1024:.1f}", "< 15", f"{receiver_kib / 1024:.1f} (C receiver)"),
        ("samples to the page /s", f"{(s2['samples'] - s0['samples']) / dt:.0f}", "",
         "1000 (the board's, one per ms)"),
        ("samples lost", f"{s2['lost']}", "0", "0"),
        ("plot redraws /s (three plots)", f"{draws / dt:.1f}", ">= 30", f"{browser_fps:.0f} (browser frames /s)"),
        ("ms per redraw", f"{(s2['drawMs'] - s0['drawMs']) / max(1, draws):.1f}", "", ""),
        ("plot lag p50/p95 ms, first half", f"{1000 * percentile(s1['lags'], .5):.0f}/{1000 * percentile(s1['lags'], .95):.0f}", "", ""),
        ("plot lag p50/p95 ms, second half", f"{1000 * percentile(s2['lags'], .5):.0f}/{1000 * percentile(s2['lags'], .95):.0f}", "",
         "(the same as the first half: no falling behind)"),
        ("renderers CPU % of one core", f"{100 * (b2[0] - b0[0]) / dt:.1f}", "< 15",
         f"{100 * (b2[1] - b0[1]) / dt:.1f} (the whole browser)"),
        ("stream Content-Encoding", encoding, "none", "none (offered gzip, deflate, br, zstd)"),
        ("server wake-ups /s, idle page", f"{idle_wakeups:.1f}", "<= 10", f"{alone_wakeups:.1f} (no page)"),
    ]
    print(f"dashboard: ControlPeriod 1 ms, ReplyPeriod 1 ms, six values, {span:g} s, one page in headless Chromium")
    width = max(len(r[0]) for r in rows)
    print(f"{'':{width}}  {'measured':>10}  {'aim':>7}  baseline")
    for name, value, aim, baseline in rows:
        print(f"{name:{width}}  {value:>10}  {aim:>7}  {baseline}")


if __name__ == "__main__":
    try:
        main()
    except SetupError as e:
        sys.exit(str(e))
