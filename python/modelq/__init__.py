"""ModelQ motor driver boards from Python.

    import modelq

    with modelq.Board(port="ttyUSB0") as board:
        print(board.info())
        board.set_mode(modelq.Mode.Control)
        board.drive(250)                       # 25.0 % duty
        with board.monitor(duration=1.0) as samples:
            for s in samples:
                print(s.time, s.output, s.current)

The codes of the board are enums (``Mode``, ``ErrorCode``, ``ControlState``,
...) built from the client library's tables, each member with its Japanese
``text`` and English ``text_en``. Every failure is a ``modelq.Error``; a
switch of mode that a call needed is a ``modelq.ModeSwitchWarning``.
"""

try:
    from . import _modelq
except ImportError as _failure:
    # This folder holds the package's Python files only: the source folder
    # (python/modelq of the kit's sources), or a build whose compiled module
    # is missing or cannot load. Said plainly, before any part of it is used.
    raise ImportError(
        f"the package modelq in {__path__[0]} cannot load its compiled module _modelq ({_failure}); the build "
        "assembles the whole package in BUILD/python/modelq (PYTHONPATH=build/default/python), and "
        "cmake --install puts it in PREFIX/lib/python3/dist-packages: see docs/python.md",
        name=__name__) from _failure

from ._errors import ArgumentError, BoardError, Cancelled, Error, ModeSwitchWarning, PortError, TimeoutError
from ._codes import CONFIG_PARAMETERS, CONTROL_PARAMETERS, ControlValues, Parameter
from . import _codes
from ._board import Board, Info, Monitor, PortInfo, Sample, Status, ports, status_all
from ._signals import stop_on_signals

__version__ = _modelq.__version__  # the kit's version, of the build the package comes from

# The enums (Mode, ErrorCode, ...), their base Code and ENUMS (by list name)
# are built when first used: see _codes.
_ENUM_NAMES = sorted(_codes.ENUM_NAMES.values())
# The results of Board.step, imported with its module when first used.
_STEP = {"Step", "StepMetrics"}
_LAZY = {"Code", "ENUMS", *_ENUM_NAMES} | _STEP


def __getattr__(name: str) -> object:
    if name not in _LAZY:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    if name in _STEP:
        from . import _step

        found = globals()[name] = getattr(_step, name)
    else:
        found = globals()[name] = getattr(_codes, name)
    return found


def __dir__() -> list:
    return sorted(set(globals()) | _LAZY)

__all__ = [
    "ArgumentError", "Board", "BoardError", "CONFIG_PARAMETERS", "CONTROL_PARAMETERS", "Cancelled", "Code",
    "ControlValues", "ENUMS", "Error", "Info", "ModeSwitchWarning", "Monitor", "Parameter", "PortError", "PortInfo", "Sample",
    "Status", "Step", "StepMetrics",
    "TimeoutError", "ports", "status_all", "stop_on_signals",
] + _ENUM_NAMES

# Shown and pickled as modelq.X, where users find them (the enums are made so).
for _obj in (ArgumentError, Board, BoardError, Cancelled, ControlValues, Error, Info, ModeSwitchWarning, Monitor,
             Parameter, PortError, PortInfo, Sample, Status, TimeoutError):
    _obj.__module__ = __name__
del _obj
