import pytest
from workspace_cells import TRIANGLE_OBJ

from halvorn.workspace import Workspace


@pytest.fixture
def workspace():
    return Workspace()


@pytest.fixture
def mesh_file(tmp_path):
    path = tmp_path / "triangle.obj"
    path.write_text(TRIANGLE_OBJ)
    return str(path)
