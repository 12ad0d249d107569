"""The board's code lists and parameters, from the client library's tables.

Every code list becomes an ``enum.IntEnum`` with the constant names of the
list (``Mode.Control``), each member with its Japanese ``text`` and English
``text_en``, built when first asked for (``_enums``); the parameters are
built at import. List names lose their ``CodeList``/``List`` ending
(``ModeCodeList`` gives ``Mode``); ``ErrorCodeList`` gives ``ErrorCode``, as
``Error`` is the exception.
"""

from __future__ import annotations

from . import _modelq
from ._errors import ArgumentError

# For type checkers only: typing, dataclasses and inspect would take longer to
# import than the rest of the package.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Type, TypeVar, Union

    from ._enums import Code

    CodeT = TypeVar("CodeT", bound=Code)


_RESERVED = {"Error"}  # the exception


def _enum_name(list_name: str) -> str:
    name = list_name[: -len("List")] if list_name.endswith("List") else list_name
    if name.endswith("Code") and name[: -len("Code")] not in _RESERVED:
        name = name[: -len("Code")]
    return name


# The enums are built when first asked for (_enums): by list name, and the
# names of the enums.
_ROWS = dict(_modelq.code_lists())
ENUM_NAMES = {list_name: _enum_name(list_name) for list_name in _ROWS}
_LIST_OF = {name: list_name for list_name, name in ENUM_NAMES.items()}
_BUILT: Dict[str, Type[Code]] = {}


def enum_of(list_name: str) -> Type[Code]:
    """The enum of a code list, built the first time."""
    cls = _BUILT.get(list_name)
    if cls is None:
        from . import _enums

        cls = _BUILT[list_name] = _enums.build(list_name, ENUM_NAMES[list_name], _ROWS[list_name])
        globals()[cls.__name__] = cls
    return cls


def built(name: str) -> Any:
    """The base class Code, an enum by its name, or ENUMS (every enum by list name); None for another name."""
    if name == "Code":
        from ._enums import Code

        return Code
    if name == "ENUMS":
        return {list_name: enum_of(list_name) for list_name in _ROWS}
    list_name = _LIST_OF.get(name)
    return None if list_name is None else enum_of(list_name)


def __getattr__(name: str) -> Any:
    found = built(name)
    if found is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = found
    return found


# The compiled module returns members of Mode and ErrorCode: it asks for them when it first does.
_modelq._set_enums(enum_of)


def code_list(value: Any) -> Optional[str]:
    """The name of the code list whose enum ``value`` is a value of; None for any other value."""
    kind = type(value)
    return kind.__dict__.get("_list") if kind is not int and isinstance(value, int) else None


def member(cls: Type[CodeT], code: int) -> CodeT:
    """The value of the enum with this code, known or not."""
    found = cls._value2member_map_.get(code)
    return found if found is not None else cls(code)  # type: ignore[return-value]


def integer(value: Any, what: str) -> int:
    """An integer the board may take: an int, or a float without a fraction; not True or False.

    A bool or a float with a fraction is an ArgumentError (nothing is sent); anything else that is no
    number a TypeError.
    """
    if isinstance(value, bool):
        raise ArgumentError(f"{what} takes an integer, not {value!r}")
    if isinstance(value, float):
        if not value.is_integer():
            raise ArgumentError(f"{what} takes an integer, not {value!r}")
        return int(value)
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    return index(value, f"{what} must be an integer")


def index(value: Any, what: str) -> int:
    """``operator.index(value)``, a TypeError that starts with ``what`` when it is none."""
    method = getattr(type(value), "__index__", None)
    result = method(value) if method is not None else None
    if not isinstance(result, int):
        raise TypeError(f"{what}, not {type(value).__name__}")
    return int(result)


def coerce(cls: Type[CodeT], value: Any, what: str) -> CodeT:
    """A member of ``cls`` from a member, a code, a constant name (any case) or a text."""
    if isinstance(value, cls):
        return value
    if code_list(value) is not None:
        raise TypeError(f"{what} takes a {cls.__name__}, not {value!r}")
    if isinstance(value, str):
        code = _modelq.find_code(cls._list, value)
        if code is None:
            raise ArgumentError(f"{value!r} is no {cls.__name__}: one of {', '.join(m.name for m in cls)}")
        return cls(code)
    try:
        number = integer(value, what)
    except TypeError:
        raise TypeError(f"{what} takes a {cls.__name__}, its name or its code, not {type(value).__name__}") from None
    if number not in cls._texts:
        raise ArgumentError(f"{number} is no {cls.__name__} code: one of "
                            f"{', '.join(f'{m.value} ({m.name})' for m in cls)}")
    return cls(number)


class Record:
    """A record of fields that cannot be changed, compared and hashed by its fields (what a frozen dataclass
    gives, without the cost of building one at import)."""

    __slots__: Tuple[str, ...] = ()
    _fields: Tuple[str, ...] = ()  # as repr() shows them; the slots when empty

    def __init__(self, *values: Any) -> None:
        for name, value in zip(self.__slots__, values):
            object.__setattr__(self, name, value)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a {type(self).__name__} does not change")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}: a {type(self).__name__} does not change")

    def _astuple(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._astuple() == other._astuple()  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash(self._astuple())

    def __repr__(self) -> str:
        fields = self._fields or self.__slots__
        return f"{type(self).__name__}({', '.join(f'{n}={getattr(self, n)!r}' for n in fields)})"

    def __reduce__(self) -> Any:
        return type(self), self._astuple()


class Parameter(Record):
    """One configuration parameter or control value of the board."""

    # The enum of a coded parameter is kept by the name of its list, and built when asked for.
    __slots__ = ("index", "name", "text", "text_en", "_codes", "width", "signed", "min", "max", "unit", "raw_unit",
                 "scale", "no_limit")
    _fields = tuple(n.lstrip("_") for n in __slots__)
    index: int
    name: str  # the constant name
    text: str  # Japanese
    text_en: str
    _codes: Optional[str]
    width: int  # bytes on the wire: 1, 2 or 4
    signed: bool
    min: int
    max: int
    unit: Optional[str]  # what the value is shown in ("kHz", "%", "°C", "A", "°", "rpm", "ms", "bit/s")
    raw_unit: Optional[str]  # what the raw value counts ("Hz", "0.1 %", "reading", "counts")
    scale: float  # shown units per raw step where that is a plain factor (0.001 kHz per Hz), else 0
    no_limit: bool  # a raw 0 means "no limit" (PositiveMax, NegativeMax, Timeout)

    def __init__(self, index: int, name: str, text: str, text_en: str, codes: Union[Type[Code], str, None],
                 width: int, signed: bool, min: int, max: int, unit: Optional[str], raw_unit: Optional[str],
                 scale: float, no_limit: bool) -> None:
        if codes is not None and not isinstance(codes, str):
            codes = codes._list
        super().__init__(index, name, text, text_en, codes, width, signed, min, max, unit, raw_unit, scale, no_limit)

    @property
    def codes(self) -> Optional[Type[Code]]:
        """The enum of a coded parameter; None for a number."""
        return None if self._codes is None else enum_of(self._codes)

    @property
    def attribute(self) -> str:
        """The name of its attribute on result objects (``Temperature`` gives ``temperature``)."""
        return _snake(self.name)

    def format(self, raw: int, lang: str = "en", *, pulses_per_revolution: int = 1000, interval_ms: int = 1) -> str:
        """A raw value as text in its unit, in English (``lang="en"``) or Japanese (``"ja"``): the client
        library's formatter, as the tool and the dashboard show it ("20.000 kHz", "no limit", "Open loop")."""
        if lang not in ("en", "ja"):
            raise ArgumentError(f"lang is 'en' or 'ja', not {lang!r}")
        control = dict.get(CONTROL_PARAMETERS, self.name) is self
        return _modelq.format_value(control, self.index, integer(raw, self.name), lang == "ja",
                                    integer(pulses_per_revolution, "pulses_per_revolution"),
                                    integer(interval_ms, "interval_ms"))


def _snake(name: str) -> str:
    out = []
    for i, c in enumerate(name):
        if c.isupper() and i > 0 and (not name[i - 1].isupper() or (i + 1 < len(name) and name[i + 1].islower())):
            out.append("_")
        out.append(c.lower())
    return "".join(out)


class Parameters(dict):  # of str to Parameter
    """The parameters by constant name, in index order; also found by index (``CONTROL_PARAMETERS[5]``), by
    their index list's member (``ControlParameterIndex.Relative``) and by name in any case."""

    def __init__(self, rows: List[Dict[str, Any]], index_list: str, what: str) -> None:
        super().__init__()
        for row in rows:
            self[row["name"]] = Parameter(**row)
        self._index_list = index_list
        self._what = what
        self._by_index = {p.index: p for p in self.values()}
        self._by_lower = {key: p for p in self.values() for key in (p.name.lower(), p.attribute)}

    def find(self, key: Any) -> Optional[Parameter]:
        """The parameter by constant name (any case, or as attribute), index list member or index; None when
        there is none. A member of another list or no name or index at all is a TypeError."""
        if isinstance(key, str):
            found = dict.get(self, key)
            return found if found is not None else self._by_lower.get(key.lower())
        if code_list(key) not in (None, self._index_list):
            raise TypeError(f"{key!r} names no {self._what}")
        if isinstance(key, bool):
            raise TypeError(f"a {self._what} is a name or an index, not {key!r}")
        return self._by_index.get(index(key, f"a {self._what} is a name or an index"))

    def take(self, key: Any) -> Parameter:
        """The parameter as ``find`` has it; an ArgumentError that lists them when there is none."""
        found = self.find(key)
        if found is not None:
            return found
        if isinstance(key, str):
            raise ArgumentError(f"no {self._what} {key!r}: one of {', '.join(self)}")
        raise ArgumentError(f"no {self._what} with index {int(key):#04x}")

    def __missing__(self, key: Any) -> Parameter:
        try:
            found = self.find(key)
        except TypeError:
            found = None
        if found is None:
            raise KeyError(key)
        return found

    def get(self, key: Any, default: Any = None) -> Any:
        try:
            return self[key]
        except KeyError:
            return default

    def __contains__(self, key: object) -> bool:
        return self.get(key) is not None


# By constant name, in index order.
CONFIG_PARAMETERS = Parameters(_modelq.config_parameters(), "ConfigParameterIndexList", "configuration parameter")
CONTROL_PARAMETERS = Parameters(_modelq.control_parameters(), "ControlParameterIndexList", "control value")

_CONFIG_BY_INDEX = {p.index: p for p in CONFIG_PARAMETERS.values()}


def config_parameter(key: Any) -> Parameter:
    """A configuration parameter by ``ConfigParameterIndex`` member, constant name (any case) or index."""
    return CONFIG_PARAMETERS.take(key)


def to_value(parameter: Parameter, raw: int) -> Union[int, Code]:
    """A raw value as the package shows it: coded parameters as their member."""
    return member(parameter.codes, raw) if parameter.codes is not None else raw


_CONTROL = list(CONTROL_PARAMETERS.values())
_CONTROL_NAMES = {p.name: i for i, p in enumerate(_CONTROL)}
_CONTROL_CODED = [(i, p) for i, p in enumerate(_CONTROL) if p._codes is not None]


class ControlValues:
    """The board's control values in units (duty in %, °C, A, degrees, rpm; the state as its member).

    Read them as attributes (``values.temperature``) or by constant name
    (``values["Temperature"]``); a value that was not asked for is None.
    ``str()`` gives them as text, as every way into the kit shows them.
    The attributes, one for each control value of the client library's
    table, are listed below.
    """

    __slots__ = ("_values", "_raw", "_scale")

    def __init__(self, values: Tuple[Any, ...], raw: Optional[Tuple[Any, ...]] = None,
                 scale: Tuple[int, int] = (1000, 1)) -> None:
        if _CONTROL_CODED:
            items = list(values)
            for i, p in _CONTROL_CODED:
                if items[i] is not None:
                    items[i] = member(p.codes, items[i])  # type: ignore[arg-type]
            values = tuple(items)
        self._values = values
        self._raw = raw
        self._scale = scale  # pulses per revolution, ControlPeriod in ms

    def __str__(self) -> str:
        if self._raw is None:
            return self._fields()
        pulses, interval = self._scale
        return ", ".join(f"{p.name} {p.format(raw, pulses_per_revolution=pulses, interval_ms=interval)}"
                         for p, raw in zip(_CONTROL, self._raw) if raw is not None)

    def __getitem__(self, name: Any) -> Any:
        key = name.name if code_list(name) is not None else name
        i = _CONTROL_NAMES.get(key)
        if i is None:
            raise KeyError(name)
        return self._values[i]

    def __iter__(self) -> Iterator[str]:
        return iter(_CONTROL_NAMES)

    def as_dict(self) -> Dict[str, Any]:
        """The values by constant name, those not asked for left out."""
        return {p.name: v for p, v in zip(_CONTROL, self._values) if v is not None}

    def _fields(self) -> str:
        return ", ".join(f"{p.attribute}={v!r}" for p, v in zip(_CONTROL, self._values) if v is not None)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self._fields()})"


def _value_property(i: int, p: Parameter) -> property:
    unit = f", in {p.unit}" if p.unit else (f", a {ENUM_NAMES[p._codes]}" if p._codes else "")
    what = p.text_en if p.text_en == p.name else f"{p.text_en} ({p.name})"
    return property(lambda self: self._values[i], doc=f"{what}{unit}; None when not asked for")


# An attribute for each control value (values.temperature): a property, so that help() lists it.
for _i, _p in enumerate(_CONTROL):
    setattr(ControlValues, _p.attribute, _value_property(_i, _p))
del _i, _p


def control_mask(values: Any) -> int:
    """The mask of control values (bit i for index i) from names, members or indexes; None: all."""
    if values is None:
        return sum(1 << p.index for p in _CONTROL)
    if isinstance(values, (str, int)):
        values = [values]
    mask = 0
    for v in values:
        mask |= 1 << CONTROL_PARAMETERS.take(v).index
    if mask == 0:
        raise ArgumentError("no control values given")
    return mask
