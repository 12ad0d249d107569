#!/usr/bin/python3
"""`modelq.exe serve` under Wine against the virtual board on a mapped COM
port, with the page in Linux's headless Chromium: the page loads and shows
the board, drives it and stops it, and Ctrl-C (SIGINT, which Wine hands to
the console's handlers as CTRL_C_EVENT) ends the server with the motor
stopped. scripts/test-windows.sh runs it in its Wine prefix:

    serve_wine.py --tool PATH/modelq.exe --port COM45
"""
import argparse
import http.client
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from dashboard_common import chromium, first_line  # noqa: E402

ARGS = None


def status_until(base, token, until, timeout):
    """Reads the server's stream until a status for which `until` holds."""
    conn = http.client.HTTPConnection(base.split("//")[1], timeout=timeout)
    conn.request("GET", "/api/stream", headers={"Authorization": "Bearer " + token})
    r = conn.getresponse()
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end:
            line = r.fp.readline().decode()
            if line.startswith("data: ") and '"driven"' in line and until(json.loads(line[6:])):
                return True
    finally:
        conn.close()
    return False


class ServeUnderWine(unittest.TestCase):
    def test_page_drives_and_ctrl_c_stops(self):
        server = subprocess.Popen(["wine", ARGS.tool, "--port", ARGS.port, "serve", "--listen", "127.0.0.1:0"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: server.poll() is None and server.kill())
        url = first_line(server, 60, "modelq.exe serve")  # Windows ends the line with CR LF: stripped
        base, token = url.split("/#")[0], url.split("#token=")[1]

        driver = chromium("1400,1000", "modelq-wine-")
        self.addCleanup(driver.quit)
        wait = WebDriverWait(driver, 30)
        driver.get(url)
        wait.until(lambda _: driver.execute_script("return document.body.dataset.ready") == "yes")
        self.assertEqual(driver.current_url, base + "/")
        self.assertIn("KR/T", driver.find_element(By.ID, "board").text)
        self.assertIn(ARGS.port, driver.find_element(By.ID, "board").text)

        # The page drives the board (its heartbeats keep it driven), and STOP stops it.
        driver.execute_script("const e = document.getElementById('drive-value'); e.value = 300;"
                              "e.dispatchEvent(new Event('change'));")
        self.assertTrue(status_until(base, token, lambda s: s["driven"] and s["output"] == 300, 20))
        driver.find_element(By.ID, "stop").click()
        self.assertTrue(status_until(base, token, lambda s: not s["driven"], 20))

        # Ctrl-C while it is driven: the server stops the motor and ends.
        driver.execute_script("const e = document.getElementById('drive-value'); e.value = 200;"
                              "e.dispatchEvent(new Event('change'));")
        self.assertTrue(status_until(base, token, lambda s: s["driven"] and s["output"] == 200, 20))
        server.send_signal(signal.SIGINT)
        code = server.wait(30)
        said = server.stderr.read()
        server.stdout.close()
        server.stderr.close()
        self.assertEqual(code, 0, said)
        self.assertIn("stopping: the motor stops", said)
        out = subprocess.run(["wine", ARGS.tool, "--port", ARGS.port, "--json", "status"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(json.loads(out.stdout)["values"]["Output"]["raw"], 0, out.stdout + out.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--port", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
