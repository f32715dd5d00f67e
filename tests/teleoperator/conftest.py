import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "ik"))

from ik_arms import ARMS, TCP, make_arm  # noqa: E402

from halvorn import constants  # noqa: E402
from halvorn.robot import Robot  # noqa: E402
from halvorn.tool import ToolFrame  # noqa: E402
from halvorn.teleoperator import TeleoperatorInterface  # noqa: E402
from teleop_moves import move_trackball  # noqa: E402


@pytest.fixture
def arm(cell):
    """A UR5e with a gripper and a box, the tool frame "tcp" away from any singularity."""
    robot = make_arm(cell)
    robot.setPositions([0.3, -1.2, 1.5, -1.9, -1.5, 0.2])
    return robot


@pytest.fixture
def stuck(cell):
    """An arm whose tool frame no joint moves: every solver step is singular."""
    file, dofs, _, _ = ARMS["ur5e"]
    robot = Robot(workspace=cell, name="stuck", file=str(Path(constants.RESOURCE_PATH) / file), num_dof=dofs,
                  interface_link="base_link")
    robot.addToolFrame(ToolFrame(cell, "stuck_tcp", TCP))
    return robot


@pytest.fixture
def teleop(cell, arm):
    """Configured on the arm's "tcp", active, the trackball 3 cm off the tool frame."""
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(True)
    move_trackball(t, [0.03, -0.02, 0.01])
    return t
