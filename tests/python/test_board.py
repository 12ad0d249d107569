"""Board against the virtual board: information, settings, motor, error replies, time-outs, hang-ups."""

import builtins
import errno
import threading
import time
import warnings

import pytest

import modelq
from modelq import CommInterface, ControlMethod, ControlState, ErrorCode, Mode, ZeroState


def test_info_reads_what_the_board_says(make_sim):
    sim = make_sim("--serial", "1234", "--type", "AB/C", "--hardware", "1.2.3", "--firmware", "4.5.6")
    with modelq.Board(port=sim.port) as board:
        info = board.info()
    assert info == modelq.Info("AB/C", "1234", "1.2.3", "4.5.6", Mode.Config, ErrorCode.Null)
    assert info.mode.text == "設定モード"


def changed(p, now):
    """A valid value of the parameter other than ``now``: the last code of its list, or 777."""
    if p.codes is None:
        return 777
    return next(m for m in reversed(p.codes) if m != now)


def test_settings_round_trip_through_save_defaults_and_load(board):
    initial = board.config()
    assert list(initial) == list(modelq.CONFIG_PARAMETERS)
    wanted = {name: changed(p, initial[name]) for name, p in modelq.CONFIG_PARAMETERS.items()}
    assert all(wanted[name] != initial[name] for name in initial)
    for name, value in wanted.items():
        assert board.set_config(name, value) == value
    assert board.config() == wanted
    assert isinstance(board.config("ControlMethod"), ControlMethod)
    board.save()
    board.defaults()
    assert board.config() == initial
    board.load()
    assert board.config() == wanted
    assert board.config("zerostate") is ZeroState.MotorBrake
    assert board.config(0x10) is CommInterface.CAN


@pytest.mark.parametrize("value", [ControlMethod.Velocity, "Velocity", "velocity", "速度制御", "Speed control", 2])
def test_a_coded_parameter_takes_its_member_name_text_or_code(board, value):
    assert board.set_config("ControlMethod", value) is ControlMethod.Velocity
    assert board.config(modelq.ConfigParameterIndex.ControlMethod) is ControlMethod.Velocity


# The checks of every way into the kit, each refused before anything reaches the board.
@pytest.mark.parametrize("call, error, said", [
    (lambda b: b.set_config("ControlMethod", 9), modelq.ArgumentError, "9 is no ControlMethod code"),
    (lambda b: b.set_config("ControlMethod", "Fast"), modelq.ArgumentError, "'Fast' is no ControlMethod"),
    (lambda b: b.set_config("ControlMethod", ZeroState.MotorBrake), TypeError, "takes a ControlMethod"),
    (lambda b: b.set_config("ControlMethod", True), modelq.ArgumentError, "takes an integer, not True"),
    (lambda b: b.set_config("ControlMethod", 9, raw=True) and None, None, None),  # below: the board refuses it
    (lambda b: b.set_config("Frequency", 70000), modelq.ArgumentError, "out of range for Frequency"),  # 2 bytes
    (lambda b: b.set_config("NegativeMax", -40000), modelq.ArgumentError, "out of range"),
    (lambda b: b.set_config("MasterBaudRate", -1), modelq.ArgumentError, "out of range"),
    (lambda b: b.set_config("Frequency", True), modelq.ArgumentError, "takes an integer, not True"),
    (lambda b: b.set_config("Frequency", 1.5), modelq.ArgumentError, "takes an integer, not 1.5"),
    (lambda b: b.set_config("Frequency", "20000"), TypeError, "must be an integer"),
    (lambda b: b.set_config("NoSuch", 1), modelq.ArgumentError, "no configuration parameter"),
    (lambda b: b.set_config(0x03, 1), modelq.ArgumentError, "index 0x03"),   # no parameter at this index
    (lambda b: b.set_config(Mode.Control, 1), TypeError, "names no configuration parameter"),
    (lambda b: b.drive(3000), modelq.ArgumentError, "drive value 3000 is out of range for ControlMethod OpenLoop"),
    (lambda b: b.drive(-30000), modelq.ArgumentError, "drive value -30000 is out of range"),
    (lambda b: b.drive(2 ** 31 - 1), modelq.ArgumentError, "drive value 2147483647 is out of range"),
    (lambda b: b.drive(2 ** 40), modelq.ArgumentError, "drive value 1099511627776 is out of range"),
    (lambda b: b.drive(True), modelq.ArgumentError, "takes an integer, not True"),
    (lambda b: b.drive(2.5), modelq.ArgumentError, "takes an integer, not 2.5"),
    (lambda b: b.set_mode(0x42), modelq.ArgumentError, "66 is no Mode code"),
    (lambda b: b.set_mode(Mode.BusOff), modelq.ArgumentError, "mode 4 (BusOff) cannot be chosen"),
    (lambda b: b.set_mode(True), modelq.ArgumentError, "takes an integer, not True"),
])
def test_bad_values_are_refused_before_anything_is_sent(sim, call, error, said):
    with modelq.Board(port=sim.port) as board:
        board.config("ControlMethod")  # the drive range comes from it: known from here on
        before = board.config()
        sent = board.stats()["frames_sent"]
        if error is None:
            with pytest.raises(modelq.BoardError) as caught:
                call(board)
            assert "ConfigSet (0x12) of ControlMethod = 9" in str(caught.value)
            return
        with pytest.raises(error, match=said.replace("(", r"\(").replace(")", r"\)")):
            call(board)
        assert board.stats()["frames_sent"] == sent
        assert board.config() == before
    assert sim.stop()["frames"] == len(before) * 2 + 1


def test_an_error_reply_is_a_board_error(board):
    code = ErrorCode.ConfigUser
    with pytest.raises(modelq.BoardError) as caught:
        board.load()  # nothing saved yet
    e = caught.value
    assert (e.code, e.name, e.text, e.text_en) == (code, code.name, code.text, code.text_en)
    assert e.request is modelq.Command.UserConfigLoad
    assert isinstance(e, modelq.Error)
    assert code.text in str(e)


def test_a_switch_of_mode_is_said_with_a_mode_switch_warning(board):
    with pytest.warns(modelq.ModeSwitchWarning) as said:
        assert board.drive(300) == 300
        assert board.set_config("Frequency", 15000) == 15000  # leaves Control mode: the motor stops
    assert [str(w.message) for w in said] == [
        "switched the board from Config to Control mode for MotorControl (Drive motor)",
        "switched the board from Control to Config mode for ConfigSet (Change setting); leaving Control mode "
        "stops the motor"]
    first, second = (w.message for w in said)
    assert (first.from_mode, first.to_mode, first.command, first.stops_motor) == \
        (Mode.Config, Mode.Control, modelq.Command.MotorControl, False)
    assert second.stops_motor and second.command is modelq.Command.ConfigSet
    assert all(w.filename == __file__ for w in said)  # the caller's line
    assert board.status().output == 0.0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        board.set_mode(Mode.Control)  # a mode the caller sets is no switch


def test_without_switch_modes_a_call_for_another_mode_is_refused(sim):
    with modelq.Board(port=sim.port, switch_modes=False) as board:
        board.config("ControlMethod")
        board.config("ReplyMode")
        board.mode()
        sent = board.stats()["frames_sent"]
        with pytest.raises(modelq.ArgumentError, match="needs Control mode; the board is in Config mode: set the "
                                                       "mode to Control first"):
            board.drive(300)
        assert board.stats()["frames_sent"] == sent


@pytest.mark.parametrize("code, name, text", [
    (0x26, "UsartSum", "USARTフォーマットのチェックサムがあっていません。"),
    (0x27, "", ""),  # a code the kit does not know
])
def test_every_reply_of_a_board_that_reports_an_error(make_sim, code, name, text):
    sim = make_sim("--error", str(code))
    with modelq.Board(port=sim.port) as board, pytest.raises(modelq.BoardError) as caught:
        board.mode()
    e = caught.value
    assert (e.code, e.code.known, e.name, e.text) == (code, bool(name), name, text)
    assert e.request is modelq.Command.ModeGet


@pytest.mark.parametrize("timeout", [0.2, 0.5])
def test_a_silent_board_times_out_when_the_timeout_says(make_sim, timeout):
    sim = make_sim("--silent")
    with modelq.Board(port=sim.port, timeout=timeout) as board:
        start = time.monotonic()
        with pytest.raises(modelq.TimeoutError) as caught:
            board.mode()
        elapsed = time.monotonic() - start
    assert timeout <= elapsed < timeout + 0.1
    e = caught.value
    assert isinstance(e, builtins.TimeoutError) and isinstance(e, modelq.Error)
    assert (e.timeout, e.port, e.request) == (timeout, sim.port, modelq.Command.ModeGet)


def test_other_threads_run_while_a_call_waits(make_sim):
    sim = make_sim("--silent")
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    with modelq.Board(port=sim.port, timeout=0.5) as board:
        worker = threading.Thread(target=tick)
        start = time.monotonic()
        worker.start()
        with pytest.raises(modelq.TimeoutError):
            board.mode()
        done.set()
        worker.join()
    assert len([t for t in ticks if start + 0.1 < t < start + 0.4]) >= 10


@pytest.mark.parametrize("when", ["before the request", "during the wait"])
def test_a_hang_up_is_a_port_error(make_sim, when):
    sim = make_sim("--silent")
    with modelq.Board(port=sim.port, timeout=5) as board:
        if when == "before the request":
            sim.kill()
        else:
            threading.Timer(0.2, sim.kill).start()
        start = time.monotonic()
        with pytest.raises(modelq.PortError) as caught:
            board.mode()
        assert time.monotonic() - start < 1
        with pytest.raises(modelq.PortError):
            board.mode()  # the line stays down
    e = caught.value
    assert isinstance(e, OSError) and isinstance(e, modelq.Error)
    assert e.errno == errno.EIO
    assert e.port == sim.port


def test_a_missing_port_is_a_port_error_with_its_errno():
    with pytest.raises(modelq.PortError) as caught:
        modelq.Board(port="ttyZZ9")
    assert caught.value.errno == errno.ENOENT
    assert isinstance(caught.value, OSError)


def test_a_port_by_its_path_or_a_link_to_it_gives_the_port_it_leads_to(sim, tmp_path):
    # The path as modelq-sim's announcement prints it, and a link as udev makes by-id links.
    assert sim.device == "/dev/" + sim.port
    link = tmp_path / "usb-board-if00-port0"
    link.symlink_to(sim.device)
    for port in (sim.device, str(link)):
        with modelq.Board(port) as board:
            assert board.port == sim.port
            assert board.info().serial_number == "0001"


def test_what_is_no_serial_port_is_refused_with_what_it_is(tmp_path):
    (tmp_path / "settings.json").write_text("{}")
    (tmp_path / "usb-gone").symlink_to(tmp_path / "ttyUSB3")
    cases = [
        ("/dev/null", errno.ENOTTY, "/dev/null is no serial port: its class is mem"),
        (str(tmp_path), errno.ENOTTY, "is no serial port: it is a directory"),
        (str(tmp_path / "settings.json"), errno.ENOTTY, "settings.json is no serial port: it is a regular file"),
        (str(tmp_path / "usb-gone"), errno.ENOENT, f"the link leads to {tmp_path}/ttyUSB3, which is not there"),
    ]
    for port, errno_, message in cases:
        with pytest.raises(modelq.PortError) as caught:
            modelq.Board(port=port)
        assert caught.value.errno == errno_, port
        assert message in str(caught.value)


def test_a_board_that_failed_to_open_is_safe_to_look_at():
    # A traceback keeps the half-made object alive (pytest shows its repr).
    with pytest.raises(modelq.PortError) as caught:
        modelq.Board(port="ttyZZ9")
    tb = caught.value.__traceback__
    while tb.tb_frame.f_code.co_name != "__init__":
        tb = tb.tb_next
    board = tb.tb_frame.f_locals["self"]
    assert repr(board) == "<modelq.Board never opened>" and board.closed
    with pytest.raises(modelq.PortError):
        board.mode()
    board.close()


def test_drive_status_and_stop(board):
    assert board.set_mode("Control") is Mode.Control
    assert board.drive(300) == 300
    s = board.status()
    assert (s.state, s.output) == (ControlState.MotorControl, 30.0)
    assert s["Output"] == 30.0 and 25.0 <= s.temperature < 30.0 and s.current > 0.2
    assert str(s).startswith("State Motor under control, Output 30.0 %, Temperature 2") and " °C, " in str(s)
    assert board.stop(brake=True)
    s = board.status()
    assert (s.state, s.output) == (ControlState.MotorBrake, 0.0)
    assert set(s.as_dict()) == set(modelq.CONTROL_PARAMETERS)
    board.set_mode(Mode.Config)
    assert not board.stop()  # outside Control mode the motor stands: nothing to stop


def test_status_all_reads_every_board_at_once_and_raises_the_first_failure(make_sim):
    sims = [make_sim() for _ in range(3)]
    boards = [modelq.Board(port=s.port, timeout=0.3) for s in sims]
    try:
        boards[1].set_mode(Mode.Control)
        boards[1].drive(300)
        states = modelq.status_all(boards)
        assert [type(s) for s in states] == [modelq.Status] * 3
        assert [s.state for s in states] == [ControlState.MotorDisable, ControlState.MotorControl, ControlState.MotorDisable]
        assert states[1].output == 30.0 and set(states[1].as_dict()) == set(modelq.CONTROL_PARAMETERS)
        assert modelq.status_all([]) == []
        silent = make_sim("--silent")
        with modelq.Board(port=silent.port, timeout=0.3) as quiet:
            started = time.monotonic()
            with pytest.raises(modelq.TimeoutError):
                modelq.status_all([boards[0], quiet, boards[2]])
            assert time.monotonic() - started < 0.6  # every request timed out together
        assert modelq.status_all(boards[:1])[0].state is ControlState.MotorDisable  # the others' replies were all taken
    finally:
        for b in boards:
            b.close()


@pytest.mark.parametrize("stop_on_close, ended_by", [(True, None), (True, RuntimeError), (False, None)])
def test_closing_stops_a_driven_motor_unless_told_not_to(sim, stop_on_close, ended_by):
    try:
        with modelq.Board(port=sim.port, stop_on_close=stop_on_close) as board:
            board.set_mode(Mode.Control)
            board.drive(500)
            if ended_by:
                raise ended_by("the block ends by an exception")
    except RuntimeError:
        pass
    assert board.closed
    with modelq.Board(port=sim.port) as again:
        assert again.status().output == (0.0 if stop_on_close else 50.0)


def test_echo_blink_and_encoder(board):
    assert board.echo(b"\x00\x02\xff") == b"\x00\x02\xff"
    assert board.echo(bytearray()) == b""
    assert board.echo([1, 2, 3, 4, 5, 6]) == bytes([1, 2, 3, 4, 5, 6])
    assert board.blink(-500) == -500
    board.set_mode(Mode.Control)
    board.drive(1000)
    time.sleep(0.05)
    board.stop(brake=True)
    assert board.status().absolute > 0
    deadline = time.monotonic() + 2
    while True:  # the braked rotor comes to rest
        before = board.status().absolute
        time.sleep(0.02)
        if board.status().absolute == before:
            break
        assert time.monotonic() < deadline
    board.clear_encoder()
    assert board.status().absolute == 0


@pytest.mark.parametrize("call, error", [
    (lambda b: b.echo(b"1234567"), modelq.ArgumentError),
    (lambda b: b.echo("abc"), TypeError),
    (lambda b: b.echo(3), TypeError),
    (lambda b: b.blink(40000), modelq.ArgumentError),
    (lambda b: b.drive("300"), TypeError),
    (lambda b: b.set_mode(7), modelq.ArgumentError),
    (lambda b: b.set_mode("Sleeping"), modelq.ArgumentError),
    (lambda b: b.monitor(["Speed"]), modelq.ArgumentError),
    (lambda b: b.monitor(duration=-1), modelq.ArgumentError),
    (lambda b: b.reset(), modelq.ArgumentError),         # a board opened by port has no bridge
    (lambda b: b.default_boot(), modelq.ArgumentError),
])
def test_bad_calls_send_nothing(board, call, error):
    sent = board.stats()["frames_sent"]
    with pytest.raises(error):
        call(board)
    assert board.stats()["frames_sent"] == sent


@pytest.mark.parametrize("kwargs", [{}, {"port": "pts/1", "serial": "A1"}, {"port": ""}, {"port": "x", "baud": 0},
                                    {"port": "x", "timeout": 0}, {"port": "x", "timeout": float("nan")}])
def test_a_board_needs_one_port_or_serial_and_sane_settings(kwargs):
    with pytest.raises((TypeError, ValueError)):
        modelq.Board(**kwargs)


def test_a_closed_board_says_so(board):
    board.close()
    board.close()
    assert board.closed
    with pytest.raises(modelq.PortError, match="closed"):
        board.mode()
