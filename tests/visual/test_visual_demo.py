"""The visual demo script runs and, with a display, writes its picture."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import halvorn.visual

DEMO = Path(__file__).resolve().parents[2] / "examples" / "visual_demo.py"


@pytest.mark.skipif(not halvorn.visual.hasDisplay(), reason="rendering needs an X display (run under xvfb-run)")
def test_demo_writes_its_picture(tmp_path):
    picture = tmp_path / "demo.png"
    result = subprocess.run([sys.executable, str(DEMO), str(picture)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert f"picture: {picture}" in result.stdout
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_demo_without_a_display_says_so():
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "no X display" in result.stdout
