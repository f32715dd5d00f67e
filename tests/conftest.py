import os
import subprocess
import sys

import pytest


@pytest.fixture
def run_optimized(tmp_path):
    """Runs a snippet under `python -O` (assertions off) and returns its completed process."""
    def run(code):
        script = tmp_path / "snippet.py"
        script.write_text(code)
        return subprocess.run([sys.executable, "-O", str(script)], capture_output=True, text=True,
                              env=dict(os.environ), timeout=60)
    return run
