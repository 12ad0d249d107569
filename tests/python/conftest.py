"""Fixtures: a virtual board (modelq-sim) on a pseudo-terminal of its own, and a Board on it."""

import os
import re
import signal
import subprocess
import sys

import pytest

import modelq

SIM = os.environ.get("MODELQ_SIM", "modelq-sim")


class Sim:
    """A modelq-sim process; ``port`` is the name to open, ``device`` the path its announcement names."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port:
            raise RuntimeError(f"modelq-sim did not start: {self.process.communicate(timeout=10)[1]}")
        # "modelq-sim: virtual board KR/T (serial 0001) on /dev/pts/5; stop with Ctrl-C"
        announcement = self.process.stderr.readline()
        m = re.search(r" on (\S+); stop with Ctrl-C", announcement)
        self.device = m.group(1) if m else None
        self.summary = None

    def stop(self):
        """Stops the board; returns what it counted: frames received, replies, errors, periodic replies."""
        if self.summary is None:
            self.process.send_signal(signal.SIGINT)
            _, err = self.process.communicate(timeout=10)
            m = re.search(r"stopped after (\d+) frames received, (\d+) replies \((\d+) errors\), (\d+) periodic", err)
            self.summary = dict(zip(("frames", "replies", "errors", "periodic"), map(int, m.groups()))) if m else {}
        return self.summary

    def kill(self):
        """Ends the board at once: its side of the line goes away (a hang-up)."""
        self.process.kill()
        self.process.wait(timeout=10)
        self.summary = {}


@pytest.fixture
def make_sim():
    sims = []

    def make(*options):
        sims.append(Sim(*options))
        return sims[-1]

    yield make
    for s in sims:
        if s.process.poll() is None:
            s.stop()


@pytest.fixture
def sim(make_sim):
    return make_sim()


@pytest.fixture
def board(sim):
    with modelq.Board(port=sim.port) as b:
        yield b


def run_python(script, *args, **kwargs):
    """A Python child process running ``script`` with this package."""
    return subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kwargs)
