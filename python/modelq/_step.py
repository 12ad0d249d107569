"""The step response of a board: its samples on the step's own time and its metrics."""

from __future__ import annotations

import math

from . import _codes
from ._codes import Record
from ._errors import ArgumentError

# For type checkers only, as in _board.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, List, Optional

    from ._board import Board, Sample


class StepMetrics(Record):
    """The metrics of a step, computed by the client library from its samples.

    Times are seconds from the step; a metric that the run does not show is
    None. ``initial`` is the measured value at the step (the last sample
    before it), ``final`` the mean of the last tenth of the samples after it.
    ``rise_time`` runs from 10 % to 90 % of the way from ``initial`` to
    ``final`` (``rise_start``, ``rise_end``: where it crossed them, between
    the samples); ``overshoot`` is how far ``peak`` passed ``final``, as a
    share of the way (0.08: 8 %); ``settling_time`` is when the run stays
    within 2 % of the way around ``final``; ``steady_state_error`` is
    target - final in the measured unit, ``steady_state_share`` the same as a
    share of the step (None in OpenLoop, whose target is a duty). The
    ``*_sample`` fields are the indexes into ``Step.samples`` that each metric
    came from.
    """

    __slots__ = ("initial", "final", "rise_time", "rise_start", "rise_end", "peak", "overshoot", "settling_time",
                 "steady_state_error", "steady_state_share", "initial_sample", "rise_start_sample",
                 "rise_end_sample", "peak_sample", "settled_sample", "final_sample")
    initial: Optional[float]
    final: Optional[float]
    rise_time: Optional[float]
    rise_start: Optional[float]
    rise_end: Optional[float]
    peak: Optional[float]
    overshoot: Optional[float]
    settling_time: Optional[float]
    steady_state_error: Optional[float]
    steady_state_share: Optional[float]
    initial_sample: Optional[int]
    rise_start_sample: Optional[int]
    rise_end_sample: Optional[int]
    peak_sample: Optional[int]
    settled_sample: Optional[int]
    final_sample: Optional[int]


class Step(Record):
    """A step response (Board.step): the samples around the step and its metrics.

    ``t`` (seconds from the step, counted in reply periods: 0 is the first
    period after the board took the target, before it negative) and
    ``values`` (the measured value in ``unit``: rpm in OpenLoop and Velocity,
    mA in Current, counts in Position) are lists of the same length as
    ``samples``, the Samples they come from (their ``time`` counts from the
    first of them). ``settings`` are the tuning in force (ControlMethod,
    ControlPeriod, the gains, the output limits, ReplyPeriod); ``stopped``
    says whether the motor was stopped at the end.
    """

    __slots__ = ("method", "target", "start", "drive_unit", "quantity", "unit", "period_ms", "t", "values",
                 "samples", "metrics", "settings", "stopped")
    _fields = ("method", "target", "start", "unit", "period_ms", "metrics")  # repr() leaves the samples out
    method: Any  # ControlMethod
    target: int
    start: Optional[int]
    drive_unit: str
    quantity: str
    unit: str
    period_ms: int
    t: List[float]
    values: List[float]
    samples: List[Sample]
    metrics: StepMetrics
    settings: Dict[str, Any]
    stopped: bool

    def __init__(self, method: Any, target: int, start: Optional[int], drive_unit: str, quantity: str, unit: str,
                 period_ms: int, t: List[float], values: List[float], samples: List[Sample], metrics: StepMetrics,
                 settings: Dict[str, Any], stopped: bool) -> None:
        super().__init__(method, target, start, drive_unit, quantity, unit, period_ms, t, values, samples, metrics,
                         settings, stopped)

    def __hash__(self) -> int:
        raise TypeError("a Step holds lists: it has no hash")


def _duration(value: Any, what: str, zero: bool) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number of seconds, not {type(value).__name__}")
    if not math.isfinite(value) or value < 0 or (value == 0 and not zero):
        raise ArgumentError(f"{what} must be a number of seconds {'of at least' if zero else 'above'} 0, "
                            f"not {value!r}")
    return float(value)


def run(board: Board, target: Any, duration: Any, start: Any, before: Any, period_ms: Any, values: Any,
        stop_after: bool) -> Step:
    """Board.step's work: the arguments checked, the client library's step, its results as the package's."""
    from ._board import Sample

    target = _codes.integer(target, "target")
    start = None if start is None else _codes.integer(start, "start")
    duration = _duration(duration, "duration", False)
    before = _duration(before, "before", True)
    if period_ms is not None:
        period_ms = _codes.integer(period_ms, "period_ms")
        if not 1 <= period_ms <= 0xFFFF:
            raise ArgumentError(f"a reply period lies in 1 to 65535 ms, not {period_ms}")
    r = board._step(target, start, before, duration, period_ms, _codes.control_mask(values), bool(stop_after),
                    board.pulses_per_revolution)
    if r["warning"]:
        import warnings

        warnings.warn(r["warning"], RuntimeWarning, stacklevel=3)
    scale = (int(r["scale"][0]), int(r["scale"][1]))
    settings = {name: _codes.to_value(_codes.CONFIG_PARAMETERS[name], raw) for name, raw in r["settings"].items()}
    first = r["samples"][0][0] if r["samples"] else 0.0
    samples = [Sample(when, sequence, v, raw, scale, first) for when, sequence, v, raw in r["samples"]]
    return Step(settings["ControlMethod"], r["target"], r["start"], r["drive_unit"], r["quantity"], r["unit"],
                r["period_ms"], r["t"], r["values"], samples, StepMetrics(*(r["metrics"][name] for name in StepMetrics.__slots__)), settings, r["stopped"])


# Shown and pickled as modelq.X, where users find them.
for _cls in (Step, StepMetrics):
    _cls.__module__ = "modelq"
del _cls
