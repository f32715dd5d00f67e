"""A cell with one object of every kind, moved off its defaults, and how two cells are compared."""
import numpy as np
import pytest
from helpers.ur5e import UR5E_FILE, UR5E_JOINTS

from draxen.api import workspace_pb2
from halvorn import robot as robot_module
from halvorn.camera import CameraIntrinsics, RealsenseD405, RealsenseD435i
from halvorn.effector import FrankaHand, RobotiqGripper2F85
from halvorn.fiducial import VisualMarker
from halvorn.item import CustomItem, Desk
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.shape import Box, Mesh, Obstacle, Surface
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame

# An arm is rebuilt from its configuration only once the preset arms and robot_pb2.RobotConfig
# exist; until then the cases that need an arm in a configuration are skipped, and say why.
ROBOT_CONFIG_BUILT = (hasattr(robot_module, "UR5eRobot")
                      and "robots" in workspace_pb2.WorkspaceConfig.DESCRIPTOR.fields_by_name)
needs_robot_config = pytest.mark.skipif(
    not ROBOT_CONFIG_BUILT, reason="robot configuration: the preset arms and robot_pb2.RobotConfig are not built yet")

# list operation, lookup, in the order the tables are kept
TABLES = [("getRobots", "getRobot"), ("getToolFrames", "getToolFrame"), ("getEffectors", "getEffector"),
          ("getItems", "getItem"), ("getCameras", "getCamera"), ("getFiducials", "getFiducial"),
          ("getTaskRegions", "getTaskRegion")]


def pose(*vector):
    return Pose.CreateFromVector(list(vector))


def build_cell(workspace, mesh_file, with_arm=False):
    """Both grippers, a desk, a custom item with an obstacle, a surface and a task region, both
    cameras and a marker; with_arm adds a UR5e with two tool frames that carries the Robotiq gripper,
    and a custom robot of the UR5e's chain with a tool frame."""
    robotiq = RobotiqGripper2F85(workspace=workspace, name="robotiq")
    hand = FrankaHand(workspace=workspace, name="hand")
    hand.setBasePose(pose(0.4, -0.2, 0.1, 0, 0, 0.5))
    hand.setPositions([0.01, 0.03])
    robotiq.setPositions([0.05])
    if with_arm:
        arm = robot_module.UR5eRobot(workspace=workspace, name="arm")
        for name, z in (("tcp", 0.15), ("flange", 0.0)):
            arm.addToolFrame(tool_frame=ToolFrame(workspace=workspace, name=name, pose=pose(0, 0.01, z, 0, 0, 0.2)))
        arm.setEffector(effector=robotiq)
        arm.setBasePose(pose(0.1, 0.2, 0.8, 0, 0, np.pi / 3))
        arm.setPositions([0.1, -1.2, 1.0, -0.4, 0.5, 0.6])
        custom = robot_module.CustomRobot(workspace=workspace, name="custom", file=UR5E_FILE,
                                          dof_names=UR5E_JOINTS, interface_link="wrist_3_link")
        custom.addToolFrame(tool_frame=ToolFrame(workspace=workspace, name="pen", pose=pose(0, 0, 0.1, 0, 0, 0)))
        custom.setBasePose(pose(-1.0, 0, 0, 0, 0, 0.4))
        custom.setPositions([0.7, -0.3, 0.2, 0.1, 0, -1.0])
    else:
        robotiq.setBasePose(pose(-0.3, 0.1, 0.5, 0.3, 0, 0))
    Desk(workspace=workspace, name="desk", check_other_item_collision=True).setBasePose(pose(0, 0, -0.02, 0, 0, 0.1))
    box = CustomItem(workspace=workspace, name="box", check_robot_base_collision=True)
    box.addObstacle(obstacle=Obstacle(primitive=Box(x=0.1, y=0.2, z=0.3), pose=pose(0, 0, 0.15, 0, 0, 0)))
    box.addSurface(surface=Surface(mesh=Mesh(filename=mesh_file, scale=2.0), pose=pose(0.01, 0, 0, 0, 0, 0),
                                   material=Material(name="red", base_rgb=[1.0, 0.0, 0.0])))
    region = TaskRegion(workspace=workspace, name="box/grasp", pose=pose(0, 0, 0.3, np.pi, 0, 0),
                        lower=pose(-0.01, -0.02, 0, 0, 0, -0.1), upper=pose(0.01, 0.02, 0, 0, 0, 0.1))
    box.addTaskRegion(task_region=region)
    box.setBasePose(pose=pose(0.5, 0.0, 0.02, 0, 0, 1.0))
    d435i = RealsenseD435i(workspace=workspace, name="d435i", serial_number="0042",
                           intrinsics=CameraIntrinsics(width=848, height=480, focal_length_x=600.5),
                           frame_rate_fps=60, min_depth_m=0.1, max_depth_m=3.0)
    d435i.setBasePose(pose(1.0, 0, 1.5, 0, np.pi / 2, 0))
    RealsenseD405(workspace=workspace, name="d405", serial_number="7", max_depth_m=0.5).setBasePose(
        pose(0, 1.0, 1.2, 0.2, 0.1, 0))
    VisualMarker(workspace=workspace, name="tag", tag_id=7, marker_length_m=0.05).setBasePose(
        pose(0.3, 0.3, 0.0, 0, 0, -0.7))
    return workspace


def objects(workspace):
    """Every table as a list of (name, object), in table order."""
    return [[(name, getattr(workspace, lookup)(name)) for name in getattr(workspace, listing)()]
            for listing, lookup in TABLES]


def where(node):
    """Where a node stands: its world base pose, and its joint positions if it has any."""
    pose = node.getToolPose() if hasattr(node, "getToolPose") else node.getBasePose()
    positions = node.getPositions() if hasattr(node, "getPositions") else np.zeros(0)
    return np.concatenate([pose.toVector(), positions])


def assert_same_cell(copy, original):
    """Same names, classes, places and joint positions in each table, the same settings."""
    for copied, kept in zip(objects(copy), objects(original)):
        assert sorted(name for name, _ in copied) == sorted(name for name, _ in kept)
        kept = dict(kept)
        for name, node in copied:
            assert type(node) is type(kept[name]) and node is not kept[name]
            np.testing.assert_allclose(where(node), where(kept[name]), rtol=0, atol=1e-12, err_msg=name)
    assert copy._getConfig() == original._getConfig()
