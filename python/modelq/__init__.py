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

from ._errors import ArgumentError, BoardError, Cancelled, Error, ModeSwitchWarning, PortError, TimeoutError
from ._codes import CONFIG_PARAMETERS, CONTROL_PARAMETERS, ENUMS, Code, ControlValues, Parameter
from ._board import Board, Info, Monitor, PortInfo, Sample, Status, ports

globals().update({cls.__name__: cls for cls in ENUMS.values()})

__all__ = [
    "ArgumentError", "Board", "BoardError", "CONFIG_PARAMETERS", "CONTROL_PARAMETERS", "Cancelled", "Code",
    "ControlValues", "Error", "Info", "ModeSwitchWarning", "Monitor", "Parameter", "PortError", "PortInfo", "Sample",
    "Status",
    "TimeoutError", "ports",
] + sorted(cls.__name__ for cls in ENUMS.values())

# Shown and pickled as modelq.X, where users find them.
for _name in __all__:
    _obj = globals()[_name]
    if isinstance(_obj, type):
        _obj.__module__ = __name__
del _name, _obj
