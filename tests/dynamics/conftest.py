import numpy as np
import pytest
from draxen.api import dynamics_pb2

CUBE_OBJ = """v 0 0 0
v 0.1 0 0
v 0.1 0.1 0
v 0 0.1 0
v 0 0 0.1
v 0.1 0 0.1
v 0.1 0.1 0.1
v 0 0.1 0.1
f 1 2 3 4
f 5 6 7 8
f 1 2 6 5
f 2 3 7 6
f 3 4 8 7
f 4 1 5 8
"""


@pytest.fixture
def mesh_folder(tmp_path):
    """A folder holding one small mesh, cube.obj."""
    (tmp_path / "cube.obj").write_text(CUBE_OBJ)
    return str(tmp_path)


from helpers.chain_messages import add_body, add_joint


@pytest.fixture
def three_links():
    """Bodies b1, b2, b3; joint j1 (b1 -> b2, rotary about z), j2 (b2 -> b3, linear along x)."""
    chain = dynamics_pb2.Chain()
    chain.materials.add(name="steel").base_rgb.red = 0.5
    add_body(chain, "b1", surfaces=1, material="steel")
    add_body(chain, "b2", obstacles=1)
    add_body(chain, "b3", surfaces=1, obstacles=1, material="steel")
    add_joint(chain, "j1", "b1", "b2", position=(0.1, 0, 0.3), orientation=(0.2, -0.1, 0.4))
    add_joint(chain, "j2", "b2", "b3", dof=dynamics_pb2.LINEAR_1DOF, axis=(1, 0, 0), position=(0, 0.2, 0))
    return chain


