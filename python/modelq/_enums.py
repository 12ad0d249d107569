"""The enum classes of the board's code lists: imported, and each built, when a code is first needed.

``enum`` (with ``functools`` and ``collections``) takes longer to import than
the rest of the package, and most programs use a few of the 15 lists: the
package's ``_codes`` hands each out as it is asked for.
"""

from __future__ import annotations

import enum

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, List, Tuple, Type


class _CodeEnumType(enum.EnumMeta):
    # A member also answers to its name in another case: Mode.CONTROL is Mode.Control.
    def __getattr__(cls, name: str) -> Any:
        if not name.startswith("_"):
            wanted = name.lower()
            for key, value in cls.__dict__.get("_member_map_", {}).items():
                if key.lower() == wanted:
                    return value
        raise AttributeError(f"type object {cls.__name__!r} has no attribute {name!r}")


class Code(enum.IntEnum, metaclass=_CodeEnumType):
    """A code of one of the board's code lists.

    A code that the list does not have (a board newer than the kit) still
    makes a value of the enum, named by its number, with empty texts and
    ``known`` false; it is no member of the list.
    """

    _texts: Dict[int, Tuple[str, str]]
    _list: str
    _unknown: Dict[int, Any]

    @classmethod
    def _missing_(cls, value: object) -> Any:
        if not isinstance(value, int) or isinstance(value, bool) or "_unknown" not in cls.__dict__:
            return None
        pseudo = cls._unknown.get(value)
        if pseudo is None:
            pseudo = int.__new__(cls, value)
            pseudo._name_ = f"{value:#04x}"
            pseudo._value_ = value
            cls._unknown[value] = pseudo
        return pseudo

    def __reduce_ex__(self, protocol: Any) -> Any:
        return type(self), (self._value_,)  # by value: unknown codes have no name to look up

    def __str__(self) -> str:
        """The constant name (``str(Mode.Control)`` is ``Control``); ``repr()`` is the enum's."""
        return self._name_

    def __format__(self, spec: str) -> str:
        return format(str(self), spec)

    @property
    def known(self) -> bool:
        """Whether the code is one of its list's."""
        return self._value_ in type(self)._texts

    @property
    def text(self) -> str:
        """The board's display text (Japanese); empty for an unknown code."""
        return type(self)._texts.get(self._value_, ("", ""))[0]

    @property
    def text_en(self) -> str:
        """The English text; empty for an unknown code."""
        return type(self)._texts.get(self._value_, ("", ""))[1]


Code.__module__ = "modelq"


def build(list_name: str, name: str, rows: List[Tuple[int, str, str, str]]) -> Type[Code]:
    """The enum of one code list: its members with their constant names, their texts kept by code."""
    cls: Any = Code(name, [(row[1], row[0]) for row in rows], module="modelq", qualname=name)
    cls._texts = {row[0]: (row[2], row[3]) for row in rows}
    cls._unknown = {}
    cls._list = list_name
    cls.__doc__ = f"The codes of {list_name}."
    return cls  # type: ignore[no-any-return]
