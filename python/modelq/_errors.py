"""The exceptions of the package: every failure of the kit is a modelq.Error."""

from __future__ import annotations

import builtins

from . import _modelq

# The names of the annotations, for type checkers only: importing typing costs
# more than the rest of the package.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Optional

    from ._codes import Command, ErrorCode


class Error(Exception):
    """A failure of the kit: the board, the line or the caller's input."""


class ArgumentError(Error, ValueError):
    """Bad input from the caller (a value out of range, an unknown name). Nothing was sent."""


class BoardError(Error):
    """The board answered a request with an error reply.

    ``code`` is the board's error code (an ``ErrorCode``), ``name`` its
    constant name (empty for a code the kit does not know), ``text`` the board's Japanese text
    and ``text_en`` the English one; ``request`` is the refused command.
    """

    code: ErrorCode
    name: str
    text: str
    text_en: str
    request: Command

    def __init__(self, message: str, code: int, name: str, text: str, text_en: str, request: int) -> None:
        super().__init__(message)
        from ._codes import Command, ErrorCode, member

        self.code = member(ErrorCode, code)
        self.name = name
        self.text = text
        self.text_en = text_en
        self.request = member(Command, request)

    def __reduce__(self) -> Any:
        return (type(self), (str(self), int(self.code), self.name, self.text, self.text_en, int(self.request)))


class TimeoutError(Error, builtins.TimeoutError):
    """No reply came within the time-out (``timeout`` seconds, on ``port``)."""

    timeout: Optional[float]
    port: str
    request: Command  # Command(0) for a wait that sent nothing

    def __init__(self, message: str, timeout: Optional[float] = None, port: str = "", request: int = 0) -> None:
        super().__init__(message)
        from ._codes import Command, member

        self.timeout = timeout
        self.port = port
        self.request = member(Command, request)

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.timeout, self.port, int(self.request)))


class PortError(Error, OSError):
    """The port failed or cannot be used: missing, busy, no permission, hung up, closed.

    ``errno`` is the system's error number where the system gave one (else
    None), ``port`` the port or bridge, ``code`` the port access library's
    return code (0 when there is none) and ``reason`` a short English word.
    """

    port: str
    code: int
    reason: str

    def __init__(self, message: str, errno: Optional[int] = None, port: str = "", code: int = 0,
                 reason: str = "failed") -> None:
        if errno is None:
            super().__init__(message)
        else:
            super().__init__(errno, message)
        self.port = port
        self.code = code
        self.reason = reason

    def __str__(self) -> str:
        return str(self.strerror if self.errno is not None else self.args[0])

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.errno, self.port, self.code, self.reason))


class Cancelled(Error, InterruptedError):
    """A wait ended early: a signal whose handler raised nothing, or another thread's interrupt."""


class ModeSwitchWarning(UserWarning):
    """The library switched the board's mode for a call: settings change in Config mode, the motor runs in
    Control mode (``Board(switch_modes=True)``, the default).

    ``from_mode`` and ``to_mode`` are the modes (``Mode``), ``command`` the ``Command`` that needed the switch,
    ``stops_motor`` whether it left Control mode while the board drove the motor (the board stopped it). The
    message is the one every way into the kit shows. ``warnings.simplefilter("error", ModeSwitchWarning)``
    turns each switch into an exception after it was made; ``Board(switch_modes=False)`` refuses the call
    instead, before anything is sent.
    """

    def __init__(self, message: str, from_mode: Any = None, to_mode: Any = None, command: Any = None,
                 stops_motor: bool = False) -> None:
        super().__init__(message)
        self.from_mode = from_mode
        self.to_mode = to_mode
        self.command = command
        self.stops_motor = stops_motor


_modelq._set_errors(Error, ArgumentError, BoardError, TimeoutError, PortError, Cancelled)
