"""Board.step on the virtual board: the samples as lists on the step's own time, the client library's metrics,
the settings in force, and the refusals and stops that the library decides."""

import math
import pickle
import signal
import time
import warnings

import pytest

import modelq
from conftest import run_python


def tune(board, method, p, i, d=1):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", modelq.ModeSwitchWarning)
        board.set_config("ControlMethod", method)
        for name, value in (("ProportionalGain", p), ("IntegralGain", i), ("DerivativeGain", d)):
            board.set_config(name, value)


def test_a_velocity_step_gives_its_samples_as_lists_and_the_metrics_of_the_library(board):
    tune(board, "Velocity", 1024, 102)
    with pytest.warns(modelq.ModeSwitchWarning, match="from Config to Control mode"):
        step = board.step(1000, 0.3, before=0.01)
    assert step.method is modelq.ControlMethod.Velocity
    assert (step.target, step.start, step.unit, step.quantity, step.period_ms) == (1000, None, "rpm", "speed", 1)
    assert type(step.t) is list and type(step.values) is list and len(step.t) == len(step.values) == len(step.samples)
    assert step.t[:11] == pytest.approx([k / 1000 for k in range(-10, 1)])
    assert isinstance(step.samples[0], modelq.Sample) and step.samples[-1].relative == step.values[-1]
    m = step.metrics
    assert abs(m.steady_state_share) < 0.01 and m.final == pytest.approx(1000, rel=0.01)
    assert 0 < m.rise_time < 0.02 and m.rise_start < m.rise_end
    assert step.t[m.rise_end_sample] >= m.rise_end and step.values[m.peak_sample] == m.peak
    assert m.settling_time == step.t[m.settled_sample]
    assert step.settings["ProportionalGain"] == 1024 and step.settings["ReplyPeriod"] == 1
    assert step.settings["ControlMethod"] is modelq.ControlMethod.Velocity
    assert step.stopped and board.status().output == 0
    assert pickle.loads(pickle.dumps(m)) == m and "rise_time=" in repr(m)


@pytest.mark.filterwarnings("ignore::modelq.ModeSwitchWarning")
def test_p_alone_leaves_an_error_and_open_loop_has_none_to_show(board):
    tune(board, "Velocity", 1024, 0, 0)
    short = board.step(1000, 0.2, before=0).metrics
    assert short.steady_state_share > 0.1
    assert short.steady_state_error == pytest.approx(1000 - short.final)

    tune(board, "OpenLoop", 1024, 102)
    duty = board.step(300, 0.1, start=100, before=0.02)
    assert duty.drive_unit == "%" and duty.unit == "rpm"
    assert duty.metrics.steady_state_error is None and duty.metrics.steady_state_share is None
    assert {s.output for s, t in zip(duty.samples, duty.t) if t < 0} == {10.0}
    assert {s.output for s, t in zip(duty.samples, duty.t) if t >= 0} == {30.0}


@pytest.mark.parametrize("call, error, said", [
    (lambda b: b.step(1001, 0.1), modelq.ArgumentError, "drive value 1001 is out of range for ControlMethod OpenLoop"),
    (lambda b: b.step(100, 0.1, start=2**40), modelq.ArgumentError, "drive value 1099511627776 is out of range"),
    (lambda b: b.step(True, 0.1), modelq.ArgumentError, "target"),
    (lambda b: b.step(100, 0), modelq.ArgumentError, "duration must be a number of seconds above 0"),
    (lambda b: b.step(100, math.nan), modelq.ArgumentError, "duration"),
    (lambda b: b.step(100, 0.1, before=-1), modelq.ArgumentError, "before must be a number of seconds of at least 0"),
    (lambda b: b.step(100, "1"), TypeError, "duration must be a number of seconds"),
    (lambda b: b.step(100, 0.1, period_ms=0), modelq.ArgumentError, "a reply period lies in 1 to 65535 ms"),
    (lambda b: b.step(100, 0.1, values=["Nothing"]), modelq.ArgumentError, "Nothing"),
])
def test_refused_steps_move_nothing(board, call, error, said):
    with pytest.raises(error, match=said):
        call(board)
    assert board.mode() is modelq.Mode.Config and board.status().output == 0


def test_without_switching_modes_a_step_in_config_mode_is_refused(sim):
    with modelq.Board(port=sim.port, switch_modes=False) as board:
        with pytest.raises(modelq.ArgumentError, match="set the mode to Control first"):
            board.step(100, 0.1)
        board.set_mode("Control")
        step = board.step(100, 0.05, before=0, stop_after=False)
        assert not step.stopped and board.status().output == 10.0


CTRL_C = r"""
import sys, warnings, modelq
warnings.simplefilter("ignore")
board = modelq.Board(port=sys.argv[1])
try:
    print("stepping", flush=True)
    board.step(500, 30)
except KeyboardInterrupt:
    print("interrupted", board.status().output, board._periodic_values, flush=True)
"""


def test_ctrl_c_ends_a_step_with_the_motor_and_the_replies_stopped(sim):
    child = run_python(CTRL_C, sim.port)
    try:
        assert child.stdout.readline() == "stepping\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.split() == ["interrupted", "0.0", "0"]
