"""Monitor: periodic replies as samples, and their end."""

import time

import pytest

import modelq
from modelq import ControlState, Mode


def test_two_seconds_at_one_millisecond_lose_no_sample(sim, board):
    with board.monitor(duration=2.0, period_ms=1) as samples:
        got = list(samples)
    assert board.mode() is Mode.Control
    stats = board.stats()
    board.close()
    sent = sim.stop()
    # Every reply the board sent came in, and every sample up to the end was
    # handed over, whole. Samples that came between the end and the board's
    # stop are counted but not handed over: a loaded machine makes that a few
    # dozen at 1 ms.
    assert sent["periodic"] == stats["periodic_frames"]
    assert stats["samples_dropped"] == 0 and samples.dropped == 0
    assert 1900 <= len(got) <= stats["samples"] <= len(got) + 100
    assert [s.sequence for s in got] == list(range(got[0].sequence, got[0].sequence + len(got)))
    assert all(None not in s.as_dict().values() and len(s.as_dict()) == 6 for s in got)
    # Times count from the start of the monitor: the first period, then two seconds of them.
    assert 0 < got[0].time < 0.1 and got[-1].time == pytest.approx(2.0, abs=0.05)
    assert all(a.time <= b.time for a, b in zip(got, got[1:]))


def test_a_monitor_of_some_values_in_units(board):
    board.set_config("ReplyPeriod", 2)
    board.set_mode(Mode.Control)
    board.drive(-250)
    with board.monitor(["Output", modelq.ControlParameterIndex.State, 5], duration=0.2) as samples:
        got = list(samples)
    assert len(got) >= 50
    s = got[-1]
    assert (s.output, s.state) == (-25.0, ControlState.MotorControl)
    # A whole number of counts per millisecond, 15 rpm each, backwards at a
    # quarter of the small motor's top speed once it has run up.
    assert s["Relative"] % 15 == 0 and -1100 < s["Relative"] < -800
    assert s.temperature is None and s.current is None and s.absolute is None
    assert set(s.as_dict()) == {"State", "Output", "Relative"}
    # The moment on the clock of time.monotonic() too.
    assert abs(s.monotonic - time.monotonic()) < 1 and s.time == s.monotonic - samples.started


@pytest.mark.parametrize("leave", ["break in a with block", "close", "break in a for loop"])
def test_a_monitor_that_ends_stops_the_periodic_replies(board, leave):
    m = board.monitor(period_ms=1)
    if leave == "break in a with block":
        with m:
            for i, _ in enumerate(m):
                if i == 10:
                    break
    elif leave == "close":
        next(m)
        m.close()
    else:
        for i, _ in enumerate(m):
            if i == 10:
                break
        del m  # the iterator goes with its last reference
    assert board._periodic_values == 0
    frames = board.stats()["periodic_frames"]
    time.sleep(0.05)
    board.mode()  # reads the line
    assert board.stats()["periodic_frames"] == frames


def test_a_new_period_is_a_setting_and_the_mode_policy_decides(sim):
    with modelq.Board(port=sim.port, switch_modes=False) as board:
        board.set_mode(Mode.Control)
        with pytest.raises(modelq.ArgumentError, match="needs Config mode"):
            board.monitor(period_ms=5)
        assert board._periodic_values == 0
    with modelq.Board(port=sim.port) as board:
        board.set_mode(Mode.Control)
        with pytest.warns(modelq.ModeSwitchWarning) as said, board.monitor(period_ms=5, duration=0.1) as samples:
            assert len(list(samples)) > 5
        assert [w.message.to_mode for w in said] == [Mode.Config, Mode.Control]
