"""The robot's Jacobian and the solver keep their compiled tool path between calls: whatever a script
changes on the way from the cell's origin to the tool frame in between is seen, as the same calls
through the Python objects see it."""
import numpy as np
import pytest
from draxen.api import dynamics_pb2
from helpers.arms import make_arm, tool_pose_at

from halvorn.dynamics import _Joint
from halvorn.ik import InverseKinematics
from halvorn.pose import Pose

START = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
GOAL = np.array([0.5, -1.0, 1.3, -0.9, 1.0, 1.8])
TURNED = Pose.CreateFromVector([0.02, -0.01, 0.05, 0.3, -0.2, 0.1])


def new_tool_pose(robot, cell):
    robot.getToolFrame("tcp").setRelativePose(TURNED)


def new_base_pose(robot, cell):
    robot.setBasePose(TURNED)


def joint_pose_written_in_place(robot, cell):
    robot._chain._getJoint("elbow_joint")._base_pose.position()[2] += 0.05


def new_axis(robot, cell):
    joint = robot._chain._getJoint("wrist_1_joint")
    config = dynamics_pb2.Joint()
    config.CopyFrom(joint._getConfig())
    config.axis.x, config.axis.y, config.axis.z = 0.0, 0.6, 0.8
    joint._setConfig(config)


def replaced_joint(robot, cell):
    """A link given a joint of its own that the chain's positions do not drive: it stays where it is."""
    link = robot._chain._findLink("wrist_2_link")
    joint = _Joint()
    joint._setConfig(link.getJoint()._getConfig())
    joint.setPositions([0.4])
    link.setJoint(joint)


def held_joint_moved(robot, cell):
    """A joint the positions do not drive, compiled where it stood, then moved: only its position changed."""
    replaced_joint(robot, cell)
    robot._getJacobian("tcp")
    robot._chain._findLink("wrist_2_link").getJoint().setPositions([0.9])


def table_entry_replaced(robot, cell):
    """The chain's joint table written in place: its entry drives a joint hung nowhere, the link's stays."""
    stand_in = _Joint()
    stand_in._setConfig(robot._chain._getJoint("wrist_2_joint")._getConfig())
    robot._getJacobian("tcp")
    robot._chain._joints["wrist_2_joint"] = stand_in


def tool_frame_moved_to_another_link(robot, cell):
    robot.getToolFrame("tcp")._chain._getBaseLink().setParent(robot._chain._findLink("forearm_link"))


def origin_moved(robot, cell):
    cell._getOriginLink().getJoint().setBasePose(TURNED)


@pytest.mark.parametrize("edit", [new_tool_pose, new_base_pose, joint_pose_written_in_place, new_axis,
                                  replaced_joint, held_joint_moved, table_entry_replaced,
                                  tool_frame_moved_to_another_link, origin_moved])
def test_what_changes_between_calls_is_seen(cell_class, edit):
    # the same edit on a twin of a Python class (the objects) and on an arm of ours (the compiled
    # path), whose calls follow its edit with nothing else in between
    results = {}
    target = None
    for path in ("robot subclass", "ours"):
        cell = cell_class()
        robot = make_arm(cell, "ur5e", path, carrying=False)
        robot.setPositions(START)
        solver = InverseKinematics(robot, "tcp")
        robot._getJacobian("tcp")  # compiled before the edit, for the arm of ours
        solver.solve(tool_pose_at(robot, GOAL), GOAL + 0.1)
        edit(robot, cell)
        robot.setPositions(START)
        if target is None:
            target = tool_pose_at(robot, GOAL)
        results[path] = robot._getJacobian("tcp"), solver.solve(target, GOAL + 0.1), robot.getPositions()
    (jacobian, solved, positions), (twin_jacobian, twin_solved, _) = results["ours"], results["robot subclass"]
    np.testing.assert_allclose(jacobian, twin_jacobian, rtol=0, atol=1e-9)
    np.testing.assert_allclose(solved, twin_solved, rtol=0, atol=1e-9)
    np.testing.assert_array_equal(positions, START)
