"""The demo's cell program runs, saves, loads and runs again, and writes its three pictures."""
import subprocess
import sys
from pathlib import Path

import pytest

import halvorn.visual

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.skipif(not halvorn.visual.hasDisplay(), reason="the cell demo needs an X display (run under xvfb-run)")
def test_the_cell_demo_runs_twice_and_writes_its_pictures(tmp_path):
    result = subprocess.run([sys.executable, str(EXAMPLES / "cell_demo.py"), str(tmp_path)], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "first run: success" in result.stdout
    assert "second run (loaded project): success" in result.stdout
    for name in ("cell-before.png", "cell-after.png", "cell-reloaded.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", name
    assert (tmp_path / "cell.zpj").stat().st_size > 0
