"""Ctrl-C: a child process waiting on the board gets SIGINT and ends its wait with KeyboardInterrupt."""

import signal
import time

import pytest

from conftest import run_python

CHILD = r"""
import sys, time, modelq
port, what = sys.argv[1], sys.argv[2]
board = modelq.Board(port=port, timeout=30)
try:
    if what in ("request", "status_all"):
        print("waiting", flush=True)
        board.mode() if what == "request" else modelq.status_all([board])
    else:
        with board.monitor(period_ms=1) as samples:
            for i, _ in enumerate(samples):
                if i == 100:
                    print("waiting", flush=True)
except KeyboardInterrupt:
    at = time.monotonic()
    started = board._periodic_values
    frames = board.stats()["periodic_frames"]
    if what == "monitor":
        time.sleep(0.1)
        board.echo(b"x")  # reads what the line holds
    print("interrupted", at, started, board.stats()["periodic_frames"] - frames, flush=True)
"""


@pytest.mark.parametrize("what, options", [("request", ["--silent"]), ("status_all", ["--silent"]), ("monitor", [])])
def test_ctrl_c_ends_a_wait_within_100_ms(make_sim, what, options):
    sim = make_sim(*options)
    child = run_python(CHILD, sim.port, what)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.2)  # well inside the wait
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
    assert child.returncode == 0, err
    word, at, started, later = out.split()
    assert word == "interrupted"
    assert float(at) - sent < 0.1
    assert (int(started), int(later)) == (0, 0)  # periodic replies stopped, none came after


QUIET_HANDLER = r"""
import signal, sys, time, modelq
calls = []
signal.signal(signal.SIGINT, lambda *_: calls.append(time.monotonic()))
board = modelq.Board(port=sys.argv[1], timeout=30)
print("waiting", flush=True)
try:
    board.mode()
except modelq.Cancelled as e:
    print("cancelled", time.monotonic(), len(calls), isinstance(e, InterruptedError), flush=True)
"""


def test_a_signal_handler_that_raises_nothing_cancels_the_request(make_sim):
    sim = make_sim("--silent")
    child = run_python(QUIET_HANDLER, sim.port)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.2)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
    word, at, calls, interrupted = out.split()
    assert (word, calls, interrupted) == ("cancelled", "1", "True"), err
    assert float(at) - sent < 0.1
