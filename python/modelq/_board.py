"""Boards, their results and the monitor of periodic replies."""

from __future__ import annotations

import math
import os
import sys
import time

from . import _codes, _modelq, _signals
from ._codes import ControlValues, Record
from ._errors import ArgumentError, Cancelled, Error, ModeSwitchWarning, TimeoutError

# For type checkers only: typing, dataclasses and inspect would take longer to
# import than the rest of the package; collections and warnings are imported
# where they are needed.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import Any, Deque, Iterable, List, Optional, Tuple, Type, Union

    from ._codes import ErrorCode, Mode
    from ._step import Step

_CONTROL_PERIOD = _codes.CONFIG_PARAMETERS["ControlPeriod"]
_BLINK_LIMITS = (-32768, 32767)
# Samples taken from the client library at a time: all that have arrived, up to this many.
_SAMPLE_BATCH = 4096


class PortInfo(Record):
    """A serial port, or a USB bridge, of this machine.

    ``name`` is the port name to open (``Board(port=name)``), None for a
    bridge that has no port; ``serial`` is the serial number of the bridge
    behind it (``Board(serial=serial)``), None for a plain serial port.
    """

    __slots__ = ("name", "serial")
    name: Optional[str]
    serial: Optional[str]

    def __init__(self, name: Optional[str], serial: Optional[str] = None) -> None:
        super().__init__(name, serial)

    @property
    def is_bridge(self) -> bool:
        return self.serial is not None


def ports() -> List[PortInfo]:
    """The serial ports that the system lists, each with the bridge behind it, then the bridges without a port."""
    bridges = _modelq.bridges()
    serial_of = {port: serial for serial, port in bridges if port}
    out = [PortInfo(name, serial_of.get(name)) for name in _modelq.port_names()]
    listed = {p.name for p in out}
    out += [PortInfo(port or None, serial) for serial, port in bridges if not port or port not in listed]
    return out


class Info(Record):
    """What a board says about itself."""

    __slots__ = ("type_name", "serial_number", "hardware_version", "firmware_version", "mode", "error")
    type_name: str  # last four characters of the model name
    serial_number: str
    hardware_version: str  # "1.2.3"
    firmware_version: str
    mode: Mode
    error: ErrorCode  # the last error, which reading cleared

    def __init__(self, type_name: str, serial_number: str, hardware_version: str, firmware_version: str,
                 mode: Mode, error: ErrorCode) -> None:
        super().__init__(type_name, serial_number, hardware_version, firmware_version, mode, error)


class Status(ControlValues):
    """The control values of a board at one moment, in units."""

    __slots__ = ()


class Sample(ControlValues):
    """One period of periodic replies: when it came, its place in the sequence, and the control values asked
    for, in units (the attributes below; None for a value not asked for)."""

    __slots__ = {
        "time": "Seconds since the monitor began, when the period's last value came.",
        "monotonic": "The same moment on the clock of time.monotonic().",
        "sequence": "1, 2, ... since the board was opened: a gap is a lost period.",
    }

    def __init__(self, monotonic: float, sequence: int, values: Tuple[Any, ...],
                 raw: Optional[Tuple[Any, ...]] = None, scale: Tuple[int, int] = (1000, 1),
                 started: float = 0.0) -> None:
        super().__init__(values, raw, scale)
        self.monotonic = monotonic
        self.time = monotonic - started
        self.sequence = sequence

    def __repr__(self) -> str:
        return f"Sample(time={self.time:.6f}, sequence={self.sequence}, {self._fields()})"


def _seconds(value: Optional[float], what: str) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number of seconds, not {type(value).__name__}")
    if not math.isfinite(value) or value <= 0:
        raise ArgumentError(f"{what} must be a number of seconds above 0, not {value!r}")
    return float(value)


_integer = _codes.integer
_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def _announce(message: str, from_mode: Mode, to_mode: Mode, command: int, stops_motor: bool) -> None:
    """Says a switch of mode that the client library made for a call, as a ModeSwitchWarning of the caller's line."""
    import warnings

    level, frame = 1, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE:
        level, frame = level + 1, frame.f_back
    warnings.warn(ModeSwitchWarning(message, from_mode, to_mode, _codes.member(_codes.Command, command), stops_motor),
                  stacklevel=level + 1)


_modelq._set_announce(_announce)


class Board(_modelq.Board):
    """A ModelQ board on a serial port (``port="ttyUSB0"``) or behind a USB bridge (``serial="A1B2C3"``).

    ``timeout`` is the time in seconds that each request waits for its reply
    (None: no limit). Used as a context manager, the board is closed when the
    block ends, however it ends; closing stops the motor if this board drove
    it (unless ``stop_on_close`` is false) and stops the periodic replies it
    started. ``pulses_per_revolution`` is the motor's encoder resolution, for
    angles and speeds in units.

    Settings change in Config mode and the motor runs in Control mode. With
    ``switch_modes`` (the default) a call that needs the other mode switches
    the board to it first and says so with a ``ModeSwitchWarning`` (a switch
    away from Control mode stops the motor); without, such a call is refused
    with an ``ArgumentError`` that names the mode to set, before anything is
    sent.

    Every call that waits lets other Python threads run; on the main thread
    Ctrl-C ends the wait at once with KeyboardInterrupt. The calls that need
    nothing of Python (mode, error, drive, stop, save, ...) are the compiled
    module's own.
    """

    pulses_per_revolution: int

    def __init__(self, port: Optional[str] = None, serial: Optional[str] = None, baud: int = 115200,
                 timeout: Optional[float] = 0.5, stop_on_close: bool = True, *,
                 pulses_per_revolution: int = 1000, switch_modes: bool = True) -> None:
        """Opens the board on ``port`` or behind the bridge ``serial`` (one of the two); see the class."""
        super().__init__()  # first: whatever fails below, the object is whole
        if (port is None) == (serial is None):
            raise TypeError("Board() takes a port name (port=...) or a bridge serial number (serial=...), "
                            + ("not both" if port is not None else "and got neither"))
        for what, text in (("port", port), ("serial", serial)):
            if text is not None and (not isinstance(text, str) or not text):
                raise TypeError(f"{what} must be a non-empty str, not {text!r}")
        baud = _integer(baud, "baud")
        if baud <= 0 or baud > 0xFFFFFFFF:
            raise ArgumentError(f"baud must be a rate in bit/s, not {baud}")
        self.pulses_per_revolution = _integer(pulses_per_revolution, "pulses_per_revolution")
        self._open(port or "", serial or "", baud, _seconds(timeout, "timeout"), bool(switch_modes))
        self._keep_motor_running_on_close(not stop_on_close)
        _signals.watch(self)

    # ---------------------------------------------------------------- lifetime

    @property
    def closed(self) -> bool:
        return not self._is_open

    def __enter__(self) -> Board:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        if not self._opened:
            return "<modelq.Board never opened>"
        where = f"serial={self.serial!r}" if self.serial else f"port={self.port!r}"
        return f"<modelq.Board {where} {'closed' if self.closed else 'open'}>"

    @property
    def serial(self) -> Optional[str]:
        """The serial number of the bridge the board was opened by, or None."""
        return self._bridge or None

    # ---------------------------------------------------------------- state

    def info(self) -> Info:
        """Type name, serial number, versions, mode and last error (reading clears the error)."""
        type_name, serial_number, hardware, firmware = self._product_info()
        return Info(type_name, serial_number, hardware, firmware, self.mode(), self.error())

    def set_mode(self, mode: Union[Mode, str, int]) -> Mode:
        """Changes the mode (a Mode, its name or its code); returns the mode the board reports."""
        return self._set_mode(_codes.coerce(_codes.Mode, mode, "set_mode"))

    # ---------------------------------------------------------------- configuration

    def config(self, name: Any = None) -> Any:
        """All 21 parameters as a dict by constant name, or one parameter's value.

        A parameter is named by its constant name (any case), its
        ConfigParameterIndex member or its index; coded parameters read as
        their enum member.
        """
        if name is None:
            return {p.name: _codes.to_value(p, raw) for p, raw in
                    ((_codes._CONFIG_BY_INDEX[index], raw) for index, raw in self._read_config())}
        p = _codes.config_parameter(name)
        return _codes.to_value(p, self._read_parameter(p.index))

    def set_config(self, name: Any, value: Any, *, raw: bool = False) -> Any:
        """Sets a parameter (in Config mode) and returns the value the board reports.

        The value is an integer within the parameter's width, or for a coded
        parameter its enum member, constant name or code. ``raw`` takes any
        integer within the width, a code of no list too (a value read from a
        board and written back as it was).
        """
        p = _codes.config_parameter(name)
        if raw or p.codes is None:
            number = _integer(value, p.name)
        else:
            number = int(_codes.coerce(p.codes, value, p.name))
        return _codes.to_value(p, self._write_parameter(p.index, number, raw))

    def drive(self, value: int) -> Optional[int]:
        """Drives the motor (in Control mode) at ``value``, in the unit of the board's ControlMethod (OpenLoop:
        tenths of a percent of full duty, -1000 to 1000).

        Returns the value the board applied, or None in the reply modes in
        which the board carries out motor commands without a reply.
        """
        return self._drive(_integer(value, "drive"))

    # ---------------------------------------------------------------- motor and tests

    def echo(self, data: Union[bytes, bytearray, memoryview, Iterable[int]]) -> bytes:
        """Echo test: the board sends back 0 to 6 bytes."""
        if isinstance(data, (str, int)):
            raise TypeError(f"echo takes bytes, not {type(data).__name__}")
        return self._echo(bytes(data))

    def blink(self, period: int) -> int:
        """Sets the LED blink period; returns the period the board took."""
        period = _integer(period, "blink")
        if not _BLINK_LIMITS[0] <= period <= _BLINK_LIMITS[1]:
            raise ArgumentError(f"a blink period lies in {_BLINK_LIMITS[0]} to {_BLINK_LIMITS[1]}, not {period}")
        return self._blink(period)

    def status(self) -> Status:
        """The control values, in units."""
        interval = self._read_parameter(_CONTROL_PERIOD.index)
        values, raw = self._read_control_values(self.pulses_per_revolution, interval)
        return Status(values, raw, (self.pulses_per_revolution, max(1, interval)))

    def monitor(self, values: Any = None, duration: Optional[float] = None, *,
                period_ms: Optional[int] = None) -> Monitor:
        """Periodic replies of the control values ``values`` (names, members or indexes; None: all).

        Returns an iterator of Samples, one per reply period, for ``duration``
        seconds or (None) until it is closed. The board is switched to
        Control mode; ``period_ms`` sets ReplyPeriod first (in Config mode).
        When the iterator ends, is closed or is interrupted, the board's
        periodic replies stop. Use it in a for loop or a with block.

        The first sample is the first period with every value asked for
        (while the replies start, the board's periods carry only some: the
        client library drops those, counted as ``partial_periods`` of
        ``stats()``); after that every period is a sample, a value that did
        not come None.
        """
        return Monitor(self, _codes.control_mask(values), _seconds(duration, "duration"),
                       None if period_ms is None else _integer(period_ms, "period_ms"))

    def step(self, target: int, duration: float = 1.0, *, start: Optional[int] = None, before: float = 0.2,
             period_ms: Optional[int] = None, values: Any = None, stop_after: bool = True) -> Step:
        """A step response: drives ``start`` (None: the motor as it is) and holds it for ``before`` seconds,
        then drives ``target`` and takes the samples for ``duration`` seconds (both in the unit of the board's
        ControlMethod, checked against its range before anything is sent), then stops the motor (unless
        ``stop_after`` is false) and the periodic replies it started.

        The samples come every ``period_ms`` (ReplyPeriod; None: the board's ControlPeriod) with the control
        values ``values`` (None: all) and those the measurement needs. Returns a Step: the samples as lists
        on the step's own time, and the metrics the client library computed from them. The mode policy
        applies as to every call (a ModeSwitchWarning for a switch); a line that cannot carry the replies is
        a RuntimeWarning. A step cut short (Ctrl-C, an error) stops the motor and the replies on its way out.
        """
        from . import _step

        return _step.run(self, target, duration, start, before, period_ms, values, stop_after)


def status_all(boards: Iterable[Board]) -> List[Status]:
    """The status of each board, as ``Board.status()`` gives it, with the requests of all the boards under way at once.

    It takes about one round trip's time however many boards there are.
    Once every reply is in, the failure of the first board (in the order
    given) that failed is raised. Ctrl-C ends the wait at once.
    """
    boards = list(boards)
    results = _modelq._status_all(boards, [b.pulses_per_revolution for b in boards])
    return [Status(values, raw, (b.pulses_per_revolution, max(1, interval)))
            for b, (values, raw, interval) in zip(boards, results)]


class Monitor:
    """The samples of a board's periodic replies, an iterator of Samples; see Board.monitor.

    ``started`` is the moment it began on the clock of ``time.monotonic()``,
    from which each Sample's ``time`` counts.
    """

    def __init__(self, board: Board, mask: int, duration: Optional[float], period_ms: Optional[int]) -> None:
        import collections

        self._board = board
        self._closed = True
        if period_ms is not None and not 1 <= period_ms <= 0xFFFF:
            raise ArgumentError(f"a reply period lies in 1 to 65535 ms, not {period_ms}")
        self._pulses = board.pulses_per_revolution
        self._interval = self._board._read_parameter(_CONTROL_PERIOD.index)
        self._dropped_before = self._board.stats()["samples_dropped"]
        self._buffer: Deque[Tuple[float, int, Tuple[Any, ...], Tuple[Any, ...]]] = collections.deque()
        self.samples = 0  # taken so far
        self.started = time.monotonic()
        try:
            self.period_ms, warning = self._board._start_periodic(mask, period_ms)
        except BaseException:
            self._quiet_stop()
            raise
        self._closed = False
        if warning:
            import warnings

            warnings.warn(warning, RuntimeWarning, stacklevel=3)
        self._deadline = None if duration is None else time.monotonic() + duration
        # A board that stays silent for this long has stopped its replies.
        self._silence = self.period_ms / 1000.0 + (board.timeout or 0.5)

    @property
    def dropped(self) -> int:
        """Samples that came faster than they were taken and were dropped (the client keeps 10000)."""
        return self._board.stats()["samples_dropped"] - self._dropped_before

    @property
    def closed(self) -> bool:
        return self._closed

    def __iter__(self) -> Monitor:
        return self

    def __next__(self) -> Sample:
        if self._closed:
            raise StopIteration
        try:
            while True:
                if not self._buffer:
                    self._fill()
                if not self._buffer or (self._deadline is not None and self._buffer[0][0] > self._deadline):
                    break
                when, sequence, values, raw = self._buffer.popleft()
                self.samples += 1
                return Sample(when, sequence, values, raw, (self._pulses, max(1, self._interval)), self.started)
        except BaseException:
            self._quiet_stop()
            raise
        self.close()
        raise StopIteration

    def _fill(self) -> None:
        silent_until = time.monotonic() + self._silence
        while True:
            until = silent_until if self._deadline is None else min(silent_until, self._deadline)
            try:
                got = self._board._wait_samples(_SAMPLE_BATCH, max(0.0, until - time.monotonic()), self._pulses,
                                                self._interval)
                break
            except Cancelled:
                continue  # a signal whose handler raised nothing: wait on
        if not got and (self._deadline is None or time.monotonic() < self._deadline):
            raise TimeoutError(f"no periodic reply within {self._silence:.3f} s on {self._board.port}",
                               self._silence, self._board.port)
        self._buffer.extend(got)

    def close(self) -> None:
        """Stops the periodic replies (if the board is still open)."""
        if self._closed:
            return
        self._closed = True
        self._buffer.clear()
        if self._board._is_open:
            self._board._stop_periodic()

    def _quiet_stop(self) -> None:
        # On the way out of a failure: the failure is what the caller sees.
        self._closed = True
        self._buffer.clear()
        try:
            if self._board._is_open and self._board._periodic_values:
                self._board._stop_periodic()
        except Error:
            pass

    def __enter__(self) -> Monitor:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if kind is None:
            self.close()
        else:
            self._quiet_stop()

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            self._quiet_stop()

