import os
import subprocess
import sys

import pytest


def _runner(tmp_path, *flags):
    def run(code):
        script = tmp_path / "snippet.py"
        script.write_text(code)
        return subprocess.run([sys.executable, *flags, str(script)], capture_output=True, text=True,
                              env=dict(os.environ), timeout=60)
    return run


@pytest.fixture
def run_optimized(tmp_path):
    """Runs a snippet under `python -O` (assertions off) and returns its completed process."""
    return _runner(tmp_path, "-O")


@pytest.fixture
def run_isolated(tmp_path):
    """Runs a snippet in its own interpreter and returns its completed process, so that a crash
    fails the test instead of ending the whole session."""
    return _runner(tmp_path)
