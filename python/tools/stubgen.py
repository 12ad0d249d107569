"""Writes the type stubs of the parts of modelq that it builds at import time.

    stubgen.py TEMPLATE_DIR OUT_DIR

Runs on the built package: _codes.pyi gets the enums with their members and
the attributes of the control values from the template _codes.pyi.in;
__init__.pyi re-exports every name of modelq.__all__ from where it is defined.
"""

import keyword
import sys
from pathlib import Path

import modelq
from modelq import _board, _codes, _errors, _signals, _step


def enums() -> str:
    out = []
    for list_name, cls in _codes.ENUMS.items():
        out.append(f"class {cls.__name__}(Code):")
        out.append(f'    """The codes of {list_name}."""')
        for m in cls:
            if keyword.iskeyword(m.name):
                out.append(f"    # {m.name} = {m.value}: {cls.__name__}[{m.name!r}]")
            else:
                out.append(f"    {m.name} = {m.value}")
        out.append("")
    return "\n".join(out)


def control_values() -> str:
    out = []
    for p in _codes.CONTROL_PARAMETERS.values():
        kind = f"Optional[{p.codes.__name__}]" if p.codes else ("Optional[float]" if p.unit else "Optional[int]")
        out.append(f"    {p.attribute}: {kind}  # {p.name}{', ' + p.unit if p.unit else ''}")
    return "\n".join(out)


def init() -> str:
    lines = []
    for module in (_errors, _codes, _board, _signals, _step):
        names = [n for n in modelq.__all__ if getattr(module, n, None) is getattr(modelq, n)
                 and n not in {x for m in lines for x in m[1]}]
        lines.append((module.__name__.rpartition(".")[2], names))
    out = []
    for module, names in lines:
        if names:
            out.append(f"from .{module} import (\n" + "".join(f"    {n} as {n},\n" for n in names) + ")")
    out.append("\n__version__: str\n__all__: list[str]")
    return "\n".join(out) + "\n"


def main() -> None:
    template_dir, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    text = (template_dir / "_codes.pyi.in").read_text(encoding="utf-8")
    text = text.replace("@CONTROL_VALUES@", control_values()).replace("@ENUMS@", enums())
    (out_dir / "_codes.pyi").write_text(text, encoding="utf-8")
    (out_dir / "__init__.pyi").write_text(init(), encoding="utf-8")


if __name__ == "__main__":
    main()
