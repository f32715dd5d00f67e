import pytest
from helpers.arms import make_arm
from helpers.ur5e import make_ur5e

from halvorn.teleoperator import TeleoperatorInterface
from teleop_moves import move_trackball


@pytest.fixture
def arm(cell):
    """A UR5e with a gripper and a box, the tool frame "tcp" away from any singularity."""
    robot = make_arm(cell)
    robot.setPositions([0.3, -1.2, 1.5, -1.9, -1.5, 0.2])
    return robot


@pytest.fixture
def stuck(cell):
    """An arm whose tool frame no joint moves: every solver step is singular."""
    return make_ur5e(cell, "stuck", interface_link="base_link", tool="stuck_tcp")


@pytest.fixture
def teleop(cell, arm):
    """Configured on the arm's "tcp", active, the trackball 3 cm off the tool frame."""
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(True)
    move_trackball(t, [0.03, -0.02, 0.01])
    return t
