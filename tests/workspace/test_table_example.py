"""The example workspace table loads through its example script, with or without a display."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from halvorn.visual import hasDisplay

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "workspace_table.py"


@pytest.mark.parametrize("display", [pytest.param(True, marks=pytest.mark.skipif(
    not hasDisplay(), reason="rendering needs an X display (run under xvfb-run)")), False],
    ids=["display", "no display"])
def test_example_loads_the_table(tmp_path, display):
    env = dict(os.environ) if display else {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    picture = tmp_path / "table.png"
    # Run from elsewhere: the script finds its table and the table's mesh beside itself.
    result = subprocess.run([sys.executable, str(EXAMPLE), str(picture)], cwd=tmp_path, capture_output=True,
                            text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:4] == ["items: ['desk', 'tray']",
                         "tray obstacles: ['Box', 'Cylinder', 'Sphere', 'Capsule']",
                         "tray surfaces: ['pyramid.obj']",
                         # the region's pose on the tray, composed with the tray's world pose
                         "task region tray/drop: task pose at [0.45, 0.0, 0.85]"]
    if display:
        assert lines[4] == f"picture: {picture}" and picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert "no X display" in lines[4] and not picture.exists()
