"""A cell for the steps that act: a UR5e with the tool frame "tcp" and a Robotiq gripper, a Franka hand,
a box with a task region, and a clock that tests move by hand."""
import time

import numpy as np
import pytest
from helpers import ur5e

from halvorn.effector import FrankaHand, RobotiqGripper2F85
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.robot import Robot
from halvorn.task import TaskRegion

HOME = np.array([0.3, -1.2, 1.4, -1.6, -1.5, 0.2])


def make_ur5e(ws, name="ur", cls=Robot, tool="tcp"):
    """The cell's UR5e: the tool frame at the flange, standing at HOME."""
    return ur5e.make_ur5e(ws, name, cls, tool=tool, positions=HOME.copy())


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
