import numpy as np
import pytest
from draxen.api import dynamics_pb2
from google.protobuf import json_format
from helpers.ur5e import central_differences, dh_frames, geometric_translation_rows, make_ur5e, matrix, pose_vector

from halvorn.effector import RobotiqGripper2F85
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.robot import Robot
from halvorn.tool import ToolFrame

TCP = Pose.CreateFromVector([0.01, -0.02, 0.15, 0.2, -0.1, 0.3])
BASE = Pose.CreateFromVector([0.4, -0.2, 0.75, 0.1, 0.0, 0.6])
CONFIGURATIONS = [
    [0.3, -1.2, 1.5, -0.7, 1.1, 2.0],
    [-0.9, -0.4, -1.1, 2.2, -0.6, 0.25],
    [0.0, -np.pi / 2, 0.0, -np.pi / 2, 0.0, 0.0],  # stretched up: the wrist joints line up
    [2.5, -2.0, 2.6, 1.0, -2.9, -3.0],
]


class Subclassed(Robot):
    """Takes the robot's own calls through Python."""


class SubclassedTool(ToolFrame):
    pass


def oracle(q, tool=TCP, base=Pose()):
    """The same formula in numpy: central differences of the DH tool pose, wrapped at a half turn."""
    return central_differences(lambda u: pose_vector(matrix(base) @ dh_frames(u)[6] @ matrix(tool)), q)


def armed(workspace, name="arm", cls=Robot, tool_cls=ToolFrame, tool=TCP):
    arm = make_ur5e(workspace, name, cls=cls)
    arm.addToolFrame(tool_cls(workspace, "tcp-" + name, tool))
    return arm


@pytest.mark.parametrize("q", CONFIGURATIONS)
@pytest.mark.parametrize("cls, tool_cls", [(Robot, ToolFrame), (Subclassed, ToolFrame), (Robot, SubclassedTool)])
def test_agrees_with_the_formula_and_the_geometric_jacobian(workspace, q, cls, tool_cls):
    arm = armed(workspace, cls=cls, tool_cls=tool_cls)
    arm.setPositions(q)
    jacobian = arm._getJacobian(tool_frame_name="tcp-arm")
    assert jacobian.shape == (6, 6) and jacobian.dtype == np.float64
    np.testing.assert_allclose(jacobian, oracle(q), atol=1e-8)
    np.testing.assert_allclose(jacobian[:3], geometric_translation_rows(q, matrix(TCP)), atol=1e-6)
    arm.setBasePose(BASE)
    np.testing.assert_allclose(arm._getJacobian("tcp-arm"), oracle(q, base=BASE), atol=1e-8)


def test_no_jump_at_a_half_turn(workspace):
    q = CONFIGURATIONS[0]
    # a tool frame turned so that its rotation at q is exactly a half turn, about an axis that no
    # joint axis is square to: every joint's two samples lie on either side of it
    flange = Pose.CreateFromVector(pose_vector(dh_frames(q)[6]))
    axis = np.array([1.0, 2.0, 3.0]) / np.sqrt(14.0)
    tool = flange.inverse() @ Pose.CreateFromVector([0.0, 0.0, 0.0, *(np.pi * axis)])
    tool.setPosition([0.0, 0.0, 0.15])
    arm = armed(workspace, tool=tool)
    arm.setPositions(q)
    jacobian = arm._getJacobian("tcp-arm")
    unwrapped = central_differences(lambda u: pose_vector(dh_frames(u)[6] @ matrix(tool)), q, wrap=False)
    assert (np.abs(unwrapped[3:]).max(axis=0) > 1000).all()  # unwrapped, every column jumps
    assert np.abs(jacobian[3:]).max() < 2
    np.testing.assert_allclose(jacobian, oracle(q, tool=tool), atol=1e-8)


def carrying(workspace, cls=Robot):
    arm = armed(workspace, cls=cls)
    gripper = RobotiqGripper2F85(workspace, "gripper-" + arm.name())
    box = Item(workspace, "box-" + arm.name())
    box.setBasePose(Pose(position=[0.5, 0.0, 0.3]))
    arm.setEffector(gripper)
    arm._attachGraspedItem(box)
    arm.setPositions(CONFIGURATIONS[1])
    return arm, gripper, box


@pytest.mark.parametrize("cls", [Robot, Subclassed])
def test_leaves_the_robot_and_what_it_carries_in_place(workspace, cls):
    arm, gripper, box = carrying(workspace, cls)
    before = arm.getPositions()
    held = arm._grasped_items[box.name()]._pose
    jacobian = arm._getJacobian("tcp-arm")
    np.testing.assert_allclose(jacobian, oracle(CONFIGURATIONS[1]), atol=1e-8)
    after = arm.getPositions()
    assert after is not before and after.tolist() == before.tolist()
    np.testing.assert_array_equal(arm._chain.getPositions(), before)
    ee = arm._interface_link.getWorldPose()
    np.testing.assert_allclose(matrix(gripper.getBasePose()), matrix(ee), atol=1e-12)
    np.testing.assert_allclose(matrix(box.getBasePose()), matrix(ee @ held), atol=1e-12)


def test_restores_the_robot_when_an_evaluation_raises(workspace):
    class Failing(Robot):
        calls = 0

        def setPositions(self, positions, sync_effector=True):
            type(self).calls += 1
            super().setPositions(positions, sync_effector=sync_effector)
            if not sync_effector and type(self).calls == 4:
                raise RuntimeError("drive fault")

    arm, gripper, box = carrying(workspace, Failing)
    before = arm.getPositions().tolist()
    Failing.calls = 0
    with pytest.raises(RuntimeError, match="drive fault"):
        arm._getJacobian("tcp-arm")
    assert Failing.calls == 5  # three evaluations, the failing fourth, the restore
    assert arm.getPositions().tolist() == before
    ee = arm._interface_link.getWorldPose()
    np.testing.assert_allclose(matrix(gripper.getBasePose()), matrix(ee), atol=1e-12)
    np.testing.assert_allclose(matrix(box.getBasePose()), matrix(ee @ arm._grasped_items[box.name()]._pose),
                               atol=1e-12)


def test_an_unknown_tool_frame_changes_nothing(workspace):
    arm = armed(workspace)
    before = arm.getPositions()
    with pytest.raises(KeyError, match="tcp"):
        arm._getJacobian("tcp")
    assert arm.getPositions() is before


def test_a_robot_without_joints(workspace, tmp_path):
    chain = dynamics_pb2.Chain()
    chain.bodies.add(name="stand")
    chain.bodies.add(name="plate")
    joint = chain.joints.add(name="bolt", parent="stand", child="plate")
    joint.pose.position.z = 0.2
    file = tmp_path / "post.zdf"
    file.write_text(json_format.MessageToJson(chain))
    post = Robot(workspace, "post", str(file), 0, "plate", mesh_file_path=str(tmp_path))
    post.addToolFrame(ToolFrame(workspace, "tcp"))
    before = post.getPositions()
    jacobian = post._getJacobian("tcp")
    assert jacobian.shape == (6, 0)
    assert post.getPositions() is not before and post.getPositions().tolist() == []
