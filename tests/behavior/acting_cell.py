"""A cell for the steps that act: a UR5e with the tool frame "tcp" and a Robotiq gripper, a Franka hand,
a box with a task region, and a clock that tests move by hand."""
import os
import time

import numpy as np
import pytest

from halvorn import constants
from halvorn.effector import FrankaHand, RobotiqGripper2F85
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.robot import Robot
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame

UR5E = os.path.join(constants.RESOURCE_PATH, "ur_description/ur5e/ur5e.zdf")
HOME = np.array([0.3, -1.2, 1.4, -1.6, -1.5, 0.2])
TCP = Pose(position=[0.0, 0.0, 0.15])


def make_ur5e(ws, name="ur", cls=Robot, tool="tcp"):
    robot = cls(workspace=ws, name=name, file=UR5E, num_dof=6, interface_link="ee_link")
    robot.addToolFrame(ToolFrame(ws, tool, TCP))
    robot.setPositions(HOME.copy())
    return robot


@pytest.fixture
def cell(project):
    ws = project.workspace()
    robot = make_ur5e(ws)
    robotiq = RobotiqGripper2F85(ws, "robotiq")
    robot.setEffector(robotiq)
    franka = FrankaHand(ws, "franka")
    box = Item(workspace=ws, name="box")
    box.setBasePose(Pose(position=[0.5, 0.1, 0.2]))
    region = TaskRegion(ws, "lid", pose=Pose(position=[0.0, 0.0, 0.05]))
    box.addTaskRegion(region)
    return dict(project=project, ws=ws, robot=robot, robotiq=robotiq, franka=franka, box=box, region=region)


class Clock:
    """time.time as the test sets it."""

    def __init__(self, monkeypatch):
        self.now = 1000.0
        monkeypatch.setattr(time, "time", lambda: self.now)


@pytest.fixture
def clock(monkeypatch):
    return Clock(monkeypatch)


def pose_vector(pose):
    return np.asarray(pose.toVector())
