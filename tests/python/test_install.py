"""An installed package: cmake --install into a fresh prefix, then import it from there."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("MODELQ_BUILD_DIR")

CHECK = r"""
import modelq, sys
print(modelq.__file__)
print(modelq.Mode.Control.text)
with open("/proc/self/maps") as maps:
    print(sorted({line.split()[-1] for line in maps if "libmodelq.so" in line}))
"""


@pytest.mark.skipif(not BUILD, reason="needs MODELQ_BUILD_DIR")
def test_an_installed_package_imports_from_its_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True)
    package = prefix / os.environ.get("MODELQ_PYTHON_INSTALL_DIR", "lib/python3/dist-packages") / "modelq"
    assert {"__init__.py", "__init__.pyi", "_codes.pyi", "py.typed"} <= {p.name for p in package.iterdir()}
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package.parent)
    out = subprocess.run([sys.executable, "-c", CHECK], capture_output=True, text=True, env=env, cwd=tmp_path,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    where, text, libraries = out.stdout.splitlines()
    assert where == str(package / "__init__.py")
    assert text == "制御モード"
    assert libraries.startswith(f"['{prefix}/lib/") and libraries.count("libmodelq") == 1
