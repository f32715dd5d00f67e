"""Arms with a tool frame, a gripper and a box, and the targets the solver tests aim at."""
import os

import numpy as np
from helpers.ur5e import TCP, make_ur5e

from halvorn import constants
from halvorn.effector import RobotiqGripper2F85
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.robot import FrankaPandaRobot, Robot, UR5eRobot
from halvorn.tool import ToolFrame

PANDA_FILE = os.path.join(constants.RESOURCE_PATH, "franka_description/panda/panda.zdf")


def make_panda(workspace, name="arm", cls=Robot, interface_link=None):
    """A Franka Panda of class cls read from its description file, its interface link panda_link8 unless
    another is named."""
    return cls(workspace=workspace, name=name, file=PANDA_FILE, num_dof=7,
               interface_link=interface_link or "panda_link8")


# arm: how it is built from its description file, its preset class
ARMS = {
    "ur5e": (make_ur5e, UR5eRobot),
    "panda": (make_panda, FrankaPandaRobot),
}
# Somewhere in the cell, turned, so that world and base frames differ.
BASE = Pose.CreateFromVector([0.4, -0.2, 0.75, 0.0, 0.0, 0.6])


class SubclassedRobot(Robot):
    """Takes every robot call through Python."""


class SubclassedTool(ToolFrame):
    """Takes every tool-pose call through Python."""


# The kinds of solve: everything ours (the core runs it; a preset arm is ours too), or one object on
# the way of a Python class (the solve goes through the objects).
PATHS = {
    "ours": (Robot, ToolFrame),
    "preset": (None, ToolFrame),
    "robot subclass": (SubclassedRobot, ToolFrame),
    "tool subclass": (Robot, SubclassedTool),
}


def make_arm(cell, arm="ur5e", path="ours", name="arm", carrying=True, tool_cls=None, interface=None):
    """An arm standing at BASE with the tool frame "tcp" at TCP on its interface link (or, but for
    a preset, the link named); carrying a gripper and a box."""
    build, preset = ARMS[arm]
    robot_cls, path_tool_cls = PATHS[path]
    tool_cls = tool_cls or path_tool_cls
    if robot_cls is None:
        robot = preset(workspace=cell, name=name)
    else:
        robot = build(cell, name=name, cls=robot_cls, interface_link=interface)
    robot.setBasePose(BASE)
    robot.addToolFrame(tool_cls(cell, "tcp", TCP))
    if carrying:
        robot.setEffector(RobotiqGripper2F85(cell, "gripper"))
        box = Item(workspace=cell, name="box")
        box.setBasePose(Pose(position=[0.5, 0.0, 0.3]))
        robot._attachGraspedItem(box)
    return robot


def tool_pose_at(robot, q, tool=None):
    """The tool pose (of the robot's "tcp", or of the tool frame given) at q; the robot stays."""
    start = robot.getPositions()
    robot.setPositions(q)
    pose = (tool or robot.getToolFrame("tcp")).getToolPose()
    robot.setPositions(start)
    return pose


def max_error(robot, q, target, tool=None):
    return np.abs((target - tool_pose_at(robot, q, tool)).toVector()).max()


def tool_down_positions(rng):
    """UR5e joint positions that point the tool straight down: a target at a half turn."""
    q = rng.uniform(-1.2, 1.2, 6) + np.array([0.0, -1.2, 1.5, 0.0, 0.0, 0.0])
    q[3] = -np.pi / 2 - q[1] - q[2]
    q[4] = -np.pi / 2
    return q
