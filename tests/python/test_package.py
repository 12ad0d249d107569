"""The package as a user meets it: imported where it is not built, help(), and the hand-written stub of the
compiled module against the module itself."""

import os
import pydoc
import subprocess
import sys
from pathlib import Path

import pytest

import modelq

ROOT = Path(__file__).resolve().parents[2]
BUILT = Path(modelq.__file__).parent

# Prints what `import modelq` gave: the package's file and whether it works, or the ImportError's text.
IMPORT = r"""
try:
    import modelq
except ImportError as e:
    print("ImportError", type(e).__name__, e.name, "|", e)
else:
    print("imported", modelq.__file__, callable(modelq.ports))
"""


@pytest.mark.parametrize("where, path, said", [
    # The repository's root: no folder there may pass for the package (an empty namespace package that has no
    # ports). Nothing is found, unless a package is installed for this interpreter: then it is that one.
    (ROOT, None, "No module named 'modelq'"),
    # The package's source folder holds no compiled module: it says so and where the build puts the package.
    (ROOT / "python", None, "cannot load its compiled module _modelq"),
    (ROOT, "python", "cannot load its compiled module _modelq"),
])
def test_import_where_the_package_is_not_built_fails_clearly(where, path, said):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if path:
        env["PYTHONPATH"] = str(ROOT / path)
    out = subprocess.run([sys.executable, "-c", IMPORT], cwd=where, env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    word, rest = out.stdout.split(" ", 1)
    if word == "imported":  # an installed package, whole, outside the sources
        where_from, works = rest.split()
        assert works == "True" and not where_from.startswith(str(ROOT / "python")), out.stdout
    else:
        kind, name, text = rest.split(" ", 2)
        assert name == "modelq" and said in text, out.stdout
        assert kind == ("ModuleNotFoundError" if path is None and where == ROOT else "ImportError")
        if "compiled" in said:
            assert "PYTHONPATH=build/default/python" in text and "docs/python.md" in text


def test_help_shows_signatures_fields_and_no_binding_leftovers():
    board = pydoc.render_doc(modelq.Board, renderer=pydoc.plaintext)
    assert "-> object" not in board and "modelq._modelq.Board) ->" not in board and "self: " not in board
    for line in ("mode(self)", "stop(self, brake=False)", "reconnect(self, timeout=5.0)", "close(self)"):
        assert line in board, line
    sample = pydoc.render_doc(modelq.Sample, renderer=pydoc.plaintext)
    for field in ("time\n", "monotonic\n", "sequence\n", *(f" {p.attribute}\n" for p in
                                                           modelq.CONTROL_PARAMETERS.values())):
        assert field in sample, field
    assert "Current, in A" in sample and "Seconds since the monitor began" in sample


def test_the_version_is_the_kits():
    cache = Path(os.environ["MODELQ_BUILD_DIR"], "CMakeCache.txt").read_text()
    version = next(line.split("=", 1)[1] for line in cache.splitlines() if line.startswith("CMAKE_PROJECT_VERSION:"))
    assert modelq.__version__ == version


def test_the_stub_of_the_compiled_module_matches_it(tmp_path):
    pytest.importorskip("mypy")
    # pybind11 builds its classes with a metaclass of its own, which no stub names.
    allow = tmp_path / "allow.txt"
    allow.write_text("modelq._modelq.Board\n")
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(allow), "modelq._modelq"],
                         capture_output=True, text=True, timeout=300, cwd=tmp_path,
                         env=dict(os.environ, MYPYPATH=str(BUILT.parent)))
    assert out.returncode == 0, out.stdout + out.stderr
