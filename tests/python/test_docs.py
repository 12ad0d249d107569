"""The complete script of docs/python.md: it runs against the virtual board, and mypy finds the package typed."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs" / "python.md"


@pytest.fixture(scope="module")
def script(tmp_path_factory):
    text = DOCS.read_text(encoding="utf-8")
    block = re.search(r"## A complete script.*?```python\n(.*?)```", text, re.S)
    path = tmp_path_factory.mktemp("docs") / "session.py"
    path.write_text(block.group(1), encoding="utf-8")
    return path


def test_the_script_runs(sim, script):
    out = subprocess.run([sys.executable, str(script), sim.port], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "KR/T #0001: hardware 1.0.0, firmware 1.3.0, Config mode (設定モード)"
    assert lines[1] == "control method OpenLoop (Open loop)"
    assert lines[2] == "driving at 300 tenths of a percent"
    times = [float(m.group(1)) for m in map(re.compile(r" *(\d+\.\d{3}) s .* rpm$").match, lines) if m]
    assert 80 <= len(times) <= 101
    assert 0 < times[0] < 0.1 and times[-1] <= 1.0  # from the start of the monitor
    assert lines[-1].startswith("State Motor free, Output 0.0 %, Temperature ")  # str(): the library's text


def mypy(path, tmp_path):
    env = dict(os.environ, MYPYPATH=os.environ.get("PYTHONPATH", ""))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path),
                           str(path)], capture_output=True, text=True, env=env, timeout=300)


def test_mypy_checks_the_script_against_the_stubs(script, tmp_path):
    pytest.importorskip("mypy")
    out = mypy(script, tmp_path / "cache")
    assert out.returncode == 0, out.stdout
    bad = tmp_path / "bad.py"
    bad.write_text("import modelq\n"
                   "board = modelq.Board(port='pts/9')\n"
                   "board.set_mode(modelq.Mode.Contrl)\n"
                   "temperature: float = board.status().temprature\n"
                   "text: int = modelq.ErrorCode.UsartSum.text\n", encoding="utf-8")
    out = mypy(bad, tmp_path / "cache")
    assert out.returncode == 1
    assert [int(n) for n in re.findall(r"bad\.py:(\d+): error", out.stdout)] == [3, 4, 5], out.stdout
