import os
import subprocess
import sys

import pytest

# A mesh of one face, the smallest file every mesh reader takes.
TRIANGLE_OBJ = "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n"
TESTS = os.path.dirname(os.path.abspath(__file__))


def _runner(tmp_path, *flags):
    # A snippet imports the shared test helpers (tests/helpers) as the tests do.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [TESTS, os.environ.get("PYTHONPATH")])))

    def run(code):
        script = tmp_path / "snippet.py"
        script.write_text(code)
        return subprocess.run([sys.executable, *flags, str(script)], capture_output=True, text=True, env=env,
                              timeout=60)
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


@pytest.fixture
def cell_class():
    """A workspace class that also files plain nodes, in its item table.

    The kinds that hang under the origin link (robots, items, ...) come later; until then this stands
    in for one of them, so that a node's registration and hanging can be seen.
    """
    from halvorn.node import Node
    from halvorn.utils import _checkNameError
    from halvorn.workspace import Workspace

    def is_plain(node):
        """A node of no kind: its nearest class of the package is Node itself."""
        ours = [c for c in type(node).__mro__ if c.__module__.startswith("halvorn.")]
        return bool(ours) and ours[0] is Node

    class Cell(Workspace):
        def _addNode(self, node):
            if not is_plain(node):
                return super()._addNode(node=node)
            _checkNameError(name=node.name(), map=self._items)
            self._items[node.name()] = node

        def _removeNode(self, node):
            if not is_plain(node):
                return super()._removeNode(node=node)
            if self._items.get(node.name()) is not node:
                raise KeyError(node.name())
            del self._items[node.name()]

    return Cell


@pytest.fixture
def cell(cell_class):
    """A workspace that also files plain nodes (see cell_class)."""
    return cell_class()


@pytest.fixture
def workspace():
    """An empty workspace."""
    from halvorn.workspace import Workspace

    return Workspace()


@pytest.fixture
def mesh_file(tmp_path):
    """The path of triangle.obj, a one-face OBJ file in tmp_path."""
    path = tmp_path / "triangle.obj"
    path.write_text(TRIANGLE_OBJ)
    return str(path)
