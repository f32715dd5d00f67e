"""Every factory that rebuilds a registered object from its message, walked by one table: when the
message cannot be applied, the error passes on and nothing the factory made stays registered in the
workspace or the project's variables, nor hangs under the origin link, so the name is free for a
corrected message. The variables module is the lowest that sees both owners."""
import pytest
from draxen.api import (camera_pb2, effector_pb2, fiducial_pb2, item_pb2, robot_pb2, task_pb2, tool_pb2,
                        variable_pb2)

from halvorn.camera import Camera, RealsenseD405, RealsenseD435i
from halvorn.effector import Effector, FrankaHand, RobotiqGripper2F85
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.item import CustomItem, Desk, Item
from halvorn.robot import CustomRobot, FrankaPandaRobot, Robot, UR10eRobot, UR3eRobot, UR5eRobot
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.variable import JointPositionTarget, MixtureTarget, MotionLimits, TargetGenerator, TaskRegionTarget


def member(message, name):
    """message with its member `name` present (and empty)."""
    getattr(message, name).SetInParent()
    return message


def registered(project):
    workspace = project.workspace()
    tables = [getattr(workspace, "get" + kind)() for kind in
              ("Robots", "ToolFrames", "Effectors", "Items", "Cameras", "Fiducials", "TaskRegions")]
    return tables, workspace._getOriginLink().children(), list(project.variables().getVariables())


def on_workspace(factory):
    return lambda project, config, name: factory(workspace=project.workspace(), config=config, name=name)


def on_project(factory):
    return lambda project, config, name: factory(project=project, config=config, name=name)


ONE_LINK_ROBOT = robot_pb2.RobotConfig(custom_robot={"chain": {"bodies": [{"name": "b"}]}, "interface_link": "b"})

# (factory, a message for it, the kind whose own _setConfig is made to fail)
FACTORIES = [
    (on_workspace(TaskRegion._CreateFromConfig), task_pb2.TaskRegionConfig(), TaskRegion),
    (on_workspace(ToolFrame._CreateFromConfig), tool_pb2.ToolFrame(), ToolFrame),
    (on_workspace(Item._CreateFromConfig), member(item_pb2.ItemConfig(), "desk"), Desk),
    (on_workspace(Item._CreateFromConfig), member(item_pb2.ItemConfig(), "custom_item"), CustomItem),
    (on_workspace(Effector._CreateFromConfig), member(effector_pb2.EffectorConfig(), "robotiq_gripper_2f85"),
     RobotiqGripper2F85),
    (on_workspace(Effector._CreateFromConfig), member(effector_pb2.EffectorConfig(), "franka_hand"), FrankaHand),
    (on_workspace(Robot._CreateFromConfig), member(robot_pb2.RobotConfig(), "franka_panda_robot"), FrankaPandaRobot),
    (on_workspace(Robot._CreateFromConfig), member(robot_pb2.RobotConfig(), "ur_3e_robot"), UR3eRobot),
    (on_workspace(Robot._CreateFromConfig), member(robot_pb2.RobotConfig(), "ur_5e_robot"), UR5eRobot),
    (on_workspace(Robot._CreateFromConfig), member(robot_pb2.RobotConfig(), "ur_10e_robot"), UR10eRobot),
    (on_workspace(Robot._CreateFromConfig), ONE_LINK_ROBOT, CustomRobot),
    (on_workspace(Camera._CreateFromConfig), member(camera_pb2.CameraConfig(), "realsense_d435i"), RealsenseD435i),
    (on_workspace(Camera._CreateFromConfig), member(camera_pb2.CameraConfig(), "realsense_d405"), RealsenseD405),
    (on_workspace(Fiducial._CreateFromConfig), member(fiducial_pb2.FiducialConfig(), "visual_marker"),
     VisualMarker),
    (on_project(MotionLimits._CreateFromConfig), variable_pb2.MotionLimits(), MotionLimits),
    (on_project(TargetGenerator._CreateFromConfig),
     member(variable_pb2.TargetGenerator(), "joint_position_target"), JointPositionTarget),
    (on_project(TargetGenerator._CreateFromConfig),
     member(variable_pb2.TargetGenerator(), "task_region_target"), TaskRegionTarget),
    (on_project(TargetGenerator._CreateFromConfig), member(variable_pb2.TargetGenerator(), "mixture_target"),
     MixtureTarget),
]


class Refused(Exception):
    pass


def refuse(self, config):
    raise Refused(self.name())


@pytest.mark.parametrize("factory, config, kind", FACTORIES, ids=[kind.__name__ for _, _, kind in FACTORIES])
def test_a_message_that_cannot_be_applied_leaves_nothing_registered(project, monkeypatch, factory, config, kind):
    before = registered(project)
    with monkeypatch.context() as patch:
        patch.setattr(kind, "_setConfig", refuse)
        with pytest.raises(Refused, match="^again$"):
            factory(project, config, "again")
    assert registered(project) == before
    built = factory(project, config, "again")  # the name is free
    assert type(built) is kind and built.name() == "again"


# Messages that fail in the kinds' own _setConfig, of the factories that build more than the kind.
BAD_MESSAGES = [
    (on_workspace(Item._CreateFromConfig),
     item_pb2.ItemConfig(custom_item={"body": {"surfaces": [{"material": "gold"}]}}), KeyError),
    (on_workspace(Robot._CreateFromConfig),
     robot_pb2.RobotConfig(custom_robot={"interface_link": "nowhere"}), KeyError),
    (on_project(TargetGenerator._CreateFromConfig),
     variable_pb2.TargetGenerator(mixture_target={"target_generators": ["a"], "weights": [2.0]}), ValueError),
]


@pytest.mark.parametrize("factory, config, error", BAD_MESSAGES,
                         ids=["custom item, unknown material", "custom robot, unknown link", "mixture, weight 2"])
def test_a_bad_message_leaves_nothing_registered(project, factory, config, error):
    before = registered(project)
    with pytest.raises(error):
        factory(project, config, "bad")
    assert registered(project) == before
