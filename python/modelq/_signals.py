"""SIGTERM and SIGHUP stop the motor, as Ctrl-C does.

Ctrl-C raises KeyboardInterrupt, which closes the boards on its way out (a
``with`` block, or the collection of the board), and closing stops the motor
that the board drove. The default action of SIGTERM (``kill PID``) and SIGHUP
(a closed terminal) ends the process at once, with the motor running. So
when a board opens on the main thread, the package puts a handler of its own
on each of the two signals that has one:

- the default action: the handler closes every open board (stopping the
  motor as closing does), then ends the process by the same signal, so that
  the parent sees what it saw before;
- a handler the program set: the handler stops the motor of every open board
  that drove it, as closing would, leaves the boards open, and calls the
  program's handler;
- ignored (``nohup``) or set outside Python: the signal is left alone.

``stop_on_signals(False)`` puts back the handlers the package replaced and
installs none from then on. Python lets a program set handlers on the main
thread only: a board opened on another thread is closed by the handler all
the same, once a board opened on the main thread (or ``stop_on_signals()``)
put it in place. A handler the program sets after that replaces the
package's, as any ``signal.signal()`` does, until the next board opens on
the main thread and puts the package's before it.
"""

from __future__ import annotations

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType
    from typing import Any, Callable, Dict, Optional, Union

    from ._board import Board

    Handler = Union[Callable[[int, Optional[FrameType]], Any], int, None]

_enabled = True
_boards: Any = None  # the open boards, a weakref.WeakSet once a board opened
_replaced: Dict[int, Handler] = {}  # signal: the handler the package's stands in for


def _signals() -> Any:
    import signal

    return signal, (signal.SIGTERM, signal.SIGHUP)


def watch(board: Board) -> None:
    """Counts a board that just opened among those the signals stop; on the main thread, puts the handlers."""
    global _boards
    if _boards is None:
        import weakref

        _boards = weakref.WeakSet()
    _boards.add(board)
    if _enabled:
        _install()


def _install() -> None:
    signal, numbers = _signals()
    for number in numbers:
        current = signal.getsignal(number)
        if current is _on_signal or current in (signal.SIG_IGN, None):
            continue
        try:
            signal.signal(number, _on_signal)
        except ValueError:  # not the main thread
            return
        _replaced[number] = current


def stop_on_signals(enabled: bool = True) -> bool:
    """Whether SIGTERM and SIGHUP stop the motor (True, the default) as Ctrl-C does; returns the setting before.

    False puts back the handlers the package put its own before (where its
    own is still in place) and installs none from then on: the signals then
    do what they did without the package. True installs them again (on the
    main thread; elsewhere when the next board opens on it).
    """
    global _enabled
    before = _enabled
    _enabled = bool(enabled)
    if _enabled:
        _install()
        return before
    signal, _ = _signals()
    for number, previous in list(_replaced.items()):
        if signal.getsignal(number) is _on_signal:
            signal.signal(number, previous)
        del _replaced[number]
    return before


def _open_boards() -> list:
    return [b for b in list(_boards or ()) if b._is_open]


def _on_signal(number: int, frame: Optional[FrameType]) -> Any:
    signal, _ = _signals()
    previous = _replaced.get(number, signal.SIG_DFL)
    if callable(previous):
        # The program handles the signal: the motors stop, the boards stay open for it.
        for board in _open_boards():
            try:
                board._stop_if_driven()
            except Exception as e:  # a board that cannot be reached: the others still stop
                print(f"modelq: cannot stop the motor on {board.port}: {e}", file=sys.stderr)
        return previous(number, frame)
    # The default action ends the process: the boards close first, then the
    # signal ends it as it would have.
    for board in _open_boards():
        board.close()
    signal.signal(number, signal.SIG_DFL)
    signal.raise_signal(number)
    return None
