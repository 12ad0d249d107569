"""SIGTERM and SIGHUP stop the motor of a script as Ctrl-C does: a child process drives the virtual board, gets
the signal while it waits for a sample (one every two seconds), and a second board on the same port reads what the motor
does after."""

import signal
import time

import pytest

import modelq
from conftest import run_python

CHILD = r"""
import signal, sys, modelq
port, setup = sys.argv[1], sys.argv[2]
if setup == "handler":
    def on_term(number, frame):
        # The package stopped the motor and left the board open for the program.
        print("handler", board.status().output, flush=True)
        sys.exit(3)
    signal.signal(signal.SIGTERM, on_term)
elif setup == "ignored":
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
elif setup == "opted out":
    modelq.stop_on_signals(False)
board = modelq.Board(port=port)
board.set_config("ReplyPeriod", 2000)  # in Config mode, before the motor runs
board.set_mode(modelq.Mode.Control)
board.drive(300)
print("driving", flush=True)
with board.monitor() as samples:
    for _ in samples:
        pass
"""


@pytest.mark.parametrize("number, setup, ends, output", [
    (signal.SIGTERM, "default", -signal.SIGTERM, 0.0),  # closed, then ended by the signal as before
    (signal.SIGHUP, "default", -signal.SIGHUP, 0.0),
    (signal.SIGTERM, "handler", 3, 0.0),  # the motor stopped, then the program's handler ran
    (signal.SIGTERM, "opted out", -signal.SIGTERM, 30.0),  # modelq.stop_on_signals(False): as without the package
    (signal.SIGHUP, "ignored", None, 30.0),  # nohup: the signal stays ignored, the script runs on
])
def test_a_signal_stops_the_motor_unless_left_alone(make_sim, number, setup, ends, output):
    sim = make_sim()
    child = run_python(CHILD, sim.port, setup)
    try:
        assert child.stdout.readline() == "driving\n", child.stderr.read()
        time.sleep(0.2)  # inside the wait for the first sample
        sent = time.monotonic()
        child.send_signal(number)
        if ends is None:
            time.sleep(0.3)
            assert child.poll() is None
            child.kill()  # nothing stops the motor then
        out, err = child.communicate(timeout=10)
        ended = time.monotonic()
    finally:
        child.kill()
    if ends is not None:
        assert child.returncode == ends, err
        assert ended - sent < 1.0  # the signal ended the wait, well before the sample came
    if setup == "handler":
        assert out == "handler 0.0\n"
    with modelq.Board(port=sim.port) as board:
        assert board.status().output == output
