import pytest

from halvorn.workspace import Workspace

TRIANGLE_OBJ = "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n"


@pytest.fixture
def workspace():
    return Workspace()


@pytest.fixture
def mesh_file(tmp_path):
    path = tmp_path / "triangle.obj"
    path.write_text(TRIANGLE_OBJ)
    return str(path)
