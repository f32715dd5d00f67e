"""Every ```python block of README.md runs as a newcomer would run it: in a fresh interpreter, in a
folder of its own (an empty one, but for `examples`, which the README's commands reach from the top
of a checkout), through public names only; the pictures it writes exist when a display is there."""
import ast
import re
import subprocess
import sys
from pathlib import Path

import pytest

from halvorn.visual import hasDisplay

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
PNG = b"\x89PNG\r\n\x1a\n"


def _blocks():
    """(id, code) of each python block; the id is the heading the block stands under."""
    blocks, heading, seen = [], "top", {}
    for match in re.finditer(r"^## ([^\n]+)$|^```python\n(.*?)^```$", README, re.M | re.S):
        if match.group(1):
            heading = match.group(1).strip()
            continue
        seen[heading] = seen.get(heading, 0) + 1
        name = heading if seen[heading] == 1 else f"{heading} {seen[heading]}"
        blocks.append((name, match.group(2)))
    return blocks


BLOCKS = _blocks()
IDS = [name for name, _ in BLOCKS]


def _pictures(code):
    return re.findall(r"[\"']([\w.-]+\.png)[\"']", code)


def _private_names(code):
    """Names with a leading underscore that the code imports or reaches for (dunders aside)."""
    names = set()
    for node in ast.walk(ast.parse(code)):
        found = []
        if isinstance(node, ast.Attribute):
            found = [node.attr]
        elif isinstance(node, ast.Name):
            found = [node.id]
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            found = [part for alias in node.names for part in alias.name.split(".")]
            found += (node.module or "").split(".") if isinstance(node, ast.ImportFrom) else []
        names.update(n for n in found if n.startswith("_") and not (n.startswith("__") and n.endswith("__")))
    return names


@pytest.fixture(scope="module")
def ran(tmp_path_factory):
    """Runs a block once (the first test that needs it) and gives its completed process and folder."""
    results = {}

    def run(index):
        if index not in results:
            folder = tmp_path_factory.mktemp(f"readme{index}")
            (folder / "examples").symlink_to(ROOT / "examples", target_is_directory=True)
            script = folder / "snippet.py"
            script.write_text(BLOCKS[index][1])
            process = subprocess.run([sys.executable, str(script)], cwd=folder, capture_output=True, text=True,
                                     timeout=240)
            results[index] = process, folder
        return results[index]
    return run


def test_the_readme_has_its_snippets_and_commands():
    assert {"Quick start", "Workspace tables"} <= set(IDS)
    # CI runs the test command; the demo command is the other one a newcomer is given.
    assert "bash scripts/demo.sh" in README and "bash scripts/test.sh" in README


@pytest.mark.parametrize("index", range(len(BLOCKS)), ids=IDS)
def test_snippet_runs_through_public_names(ran, index):
    name, code = BLOCKS[index]
    assert not _private_names(code), f"{name} uses private names"
    process, _ = ran(index)
    assert process.returncode == 0, process.stderr
    if name == "Quick start":
        assert "succeeded: True" in process.stdout, process.stdout + process.stderr


@pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display (run under xvfb-run)")
@pytest.mark.parametrize("index", [i for i, (_, code) in enumerate(BLOCKS) if _pictures(code)],
                         ids=[name for name, code in BLOCKS if _pictures(code)])
def test_snippet_writes_its_pictures(ran, index):
    process, folder = ran(index)
    assert process.returncode == 0, process.stderr
    for picture in _pictures(BLOCKS[index][1]):
        assert (folder / picture).read_bytes()[:8] == PNG
