"""The steps that change the cell once: gripper and effector steps, item steps."""
import logging

import numpy as np
import pytest
from acting_cell import pose_vector
from behavior_steps import tick_codes
from draxen.api import execution_pb2, math_pb2

from halvorn.behavior import (AlignItemToTool, AttachItemToTool, Behavior, CloseGripper, DetachItemFromTool,
                              OpenGripper, SetEffectorPositions)
from halvorn.effector import FrankaHand, RobotiqGripper2F85
from halvorn.project import Project
from halvorn.workspace import Workspace

# Per kind: its member of execution_pb2.Behavior, its settings (argument, display name, options lister)
# and other values for them.
KINDS = {
    OpenGripper: ("open_gripper", [("effector", "Effector", "getEffectors")], ("robotiq",)),
    CloseGripper: ("close_gripper", [("effector", "Effector", "getEffectors")], ("franka",)),
    SetEffectorPositions: ("set_effector_positions", [("effector", "Effector", "getEffectors"),
                                                      ("positions", "Positions", None)], ("franka", [0.01, 0.03])),
    AlignItemToTool: ("align_item_to_tool", [("item", "Item", "getItems"), ("robot", "Robot", "getRobots"),
                                             ("tool", "Tool", "getToolFrames")], ("box", "ur", "tcp")),
    AttachItemToTool: ("attach_item_to_tool", [("item", "Item", "getItems"), ("robot", "Robot", "getRobots")],
                       ("box", "ur")),
    DetachItemFromTool: ("detach_item_from_tool", [("item", "Item", "getItems"), ("robot", "Robot", "getRobots")],
                         ("box", "ur")),
}


def values(step):
    return {name: (p().tolist() if isinstance(p(), np.ndarray) else p()) for name, p in step.getProperties().items()}


def cell_state(cell):
    return (str(cell["project"]), pose_vector(cell["box"].getBasePose()).tolist(), dict(cell["robot"]._grasped_items),
            [cell[k].getPositions().tolist() for k in ("robot", "robotiq", "franka")])


def reference(effector_cls, call, *args):
    """The positions an effector of that class holds after the call made on it directly."""
    effector = effector_cls(Workspace(), "reference")
    getattr(effector, call)(*args)
    return effector.getPositions()


@pytest.mark.parametrize("cls", KINDS)
def test_defaults_settings_and_round_trip(project, cls):
    member, settings, others = KINDS[cls]
    step = cls(project, "step")
    assert values(step) == {display: ([] if argument == "positions" else "") for argument, display, _ in settings}
    for argument, display, lister in settings:
        prop = getattr(step, "_" + argument)
        assert step.getProperty(display) is prop and (prop._getter, prop._setter) == ("internal", "internal")
        assert (prop._options is None) if lister is None else prop._options() == getattr(project.workspace(), lister)()
    given = cls(project, "given", *others)
    config = Behavior._getConfig(given)
    assert [f.name for f, _ in config.ListFields()] == ["name", member]
    rebuilt = Behavior._CreateFromConfig(Project(), config, "given")
    assert type(rebuilt) is cls and values(rebuilt) == values(given) != values(step)
    assert Behavior._getConfig(rebuilt) == config


def test_options_list_the_cell(cell):
    step = AlignItemToTool(cell["project"], "align")
    assert (step._item._options(), step._robot._options(), step._tool._options()) == (["box"], ["ur"], ["tcp"])


def test_effector_positions_are_the_steps_own_copy_and_checked_on_load(project):
    given = np.array([0.01, 0.02])
    step = SetEffectorPositions(project, "set", "franka", given)
    given[0] = 9.0
    assert step._positions().tolist() == [0.01, 0.02] and step._positions().dtype == np.float64
    assert step._getConfig() == execution_pb2.SetEffectorPositions(effector="franka",
                                                                   positions=math_pb2.VectorX(q=[0.01, 0.02]))
    step._setConfig(execution_pb2.SetEffectorPositions())
    assert values(step) == {"Effector": "", "Positions": []}
    with pytest.raises(ValueError, match="^Value not within property 'Positions' upper bound$"):
        step._setConfig(execution_pb2.SetEffectorPositions(effector="robotiq", positions=math_pb2.VectorX(q=[1e9])))
    assert values(step) == {"Effector": "", "Positions": []}  # all or none: the effector stays too


@pytest.mark.parametrize("make, effector, call, args", [
    (lambda p: OpenGripper(p, "step", "robotiq"), RobotiqGripper2F85, "open", ()),
    (lambda p: CloseGripper(p, "step", "robotiq"), RobotiqGripper2F85, "close", ()),
    (lambda p: OpenGripper(p, "step", "franka"), FrankaHand, "open", ()),
    (lambda p: CloseGripper(p, "step", "franka"), FrankaHand, "close", ()),
    (lambda p: SetEffectorPositions(p, "step", "robotiq", [0.05]), RobotiqGripper2F85, "setPositions", ([0.05],)),
    (lambda p: SetEffectorPositions(p, "step", "franka", [0.01, 0.03]), FrankaHand, "setPositions", ([0.01, 0.03],)),
])
def test_gripper_steps_set_the_effector_at_start_every_run(cell, caplog, make, effector, call, args):
    step = make(cell["project"])
    target = cell["robotiq"] if effector is RobotiqGripper2F85 else cell["franka"]
    expected = reference(effector, call, *args)
    for _ in range(2):
        target.setPositions([0.02] if effector is RobotiqGripper2F85 else [0.0, 0.0])
        with caplog.at_level(logging.INFO):
            assert tick_codes(step, 1) == ["RUNNING"]
        np.testing.assert_array_equal(target.getPositions(), expected)
        assert tick_codes(step, 1) == ["SUCCESS"]
    assert [r.getMessage() for r in caplog.records] == ["Executing behavior 'step'"] * 2


@pytest.mark.parametrize("name, positions, error, text", [
    ("robotiq", [], AssertionError, "^$"),
    ("robotiq", [0.01, 0.02], AssertionError, "^$"),
    ("franka", [], ValueError, "^Chain expected 2 positions, 0 were provided$"),
    ("franka", [0.01], ValueError, "^Chain expected 2 positions, 1 were provided$"),
    ("nobody", [0.01], NameError, "^No effector named 'nobody'$"),
])
def test_the_effector_counts_the_positions(cell, name, positions, error, text):
    step = SetEffectorPositions(cell["project"], "set", name, positions)
    before = [cell[k].getPositions().copy() for k in ("robotiq", "franka")]
    for _ in range(2):  # the step never started, so it tries again
        with pytest.raises(error, match=text):
            step._tick()
    assert all(np.array_equal(b, cell[k].getPositions()) for b, k in zip(before, ("robotiq", "franka")))


@pytest.mark.parametrize("cls, arguments, error, text", [
    (OpenGripper, (), NameError, "^No effector named ''$"),
    (AlignItemToTool, (), NameError, "^No robot named ''$"),
    (AttachItemToTool, (), NameError, "^No robot named ''$"),
    (DetachItemFromTool, ("nothing", "nobody"), NameError, "^No robot named 'nobody'$"),
    (AlignItemToTool, ("box", "ur", "other-tcp"), KeyError, "other-tcp"),
    (AlignItemToTool, ("nothing", "ur", "tcp"), NameError, "^No item named 'nothing'$"),
    (AttachItemToTool, ("nothing", "ur"), NameError, "^No item named 'nothing'$"),
])
def test_a_missing_name_fails_the_start_and_changes_nothing(cell, caplog, cls, arguments, error, text):
    from acting_cell import make_ur5e
    make_ur5e(cell["ws"], "other", tool="other-tcp")
    step = cls(cell["project"], "step", *arguments)
    before = cell_state(cell)
    with caplog.at_level(logging.INFO), pytest.raises(error, match=text):
        step._tick()
    assert caplog.records[0].getMessage() == "Executing behavior 'step'"
    assert cell_state(cell) == before


def test_align_puts_the_item_at_the_tool_and_it_stays_there(cell):
    robot, box, region = cell["robot"], cell["box"], cell["region"]
    assert tick_codes(AlignItemToTool(cell["project"], "align", "box", "ur", "tcp"), 2) == ["RUNNING", "SUCCESS"]
    tool_pose = robot.getToolFrame("tcp").getToolPose()
    np.testing.assert_allclose(pose_vector(box.getBasePose()), pose_vector(tool_pose), atol=1e-12)
    np.testing.assert_allclose(pose_vector(region.getTaskPose()), pose_vector(tool_pose @ region.getRelativePose()),
                               atol=1e-12)
    robot.setPositions(robot.getPositions() + 0.2)
    np.testing.assert_allclose(pose_vector(box.getBasePose()), pose_vector(tool_pose), atol=1e-12)


def test_an_attached_item_follows_the_interface_link_until_detached(cell):
    robot, box, region = cell["robot"], cell["box"], cell["region"]
    link = robot._interface_link
    offset = link.getWorldPose().inverse() @ box.getBasePose()
    assert tick_codes(AttachItemToTool(cell["project"], "attach", "box", "ur"), 2) == ["RUNNING", "SUCCESS"]
    for step in (0.3, -0.5):
        robot.setPositions(robot.getPositions() + step)
        np.testing.assert_allclose(pose_vector(box.getBasePose()), pose_vector(link.getWorldPose() @ offset),
                                   atol=1e-9)
        np.testing.assert_allclose(pose_vector(region.getTaskPose()),
                                   pose_vector(box.getBasePose() @ region.getRelativePose()), atol=1e-9)
    held = box.getBasePose()
    assert tick_codes(DetachItemFromTool(cell["project"], "detach", "box", "ur"), 2) == ["RUNNING", "SUCCESS"]
    robot.setPositions(robot.getPositions() + 0.4)
    assert box.getBasePose() == held and robot._grasped_items == {}


def test_attaching_again_keeps_the_later_offset(cell):
    robot, box = cell["robot"], cell["box"]
    attach = AttachItemToTool(cell["project"], "attach", "box", "ur")
    tick_codes(attach, 2)
    box.setBasePose(box.getBasePose() @ box.getBasePose())  # moved by hand while held
    moved = box.getBasePose()
    tick_codes(attach, 2)
    robot.setPositions(robot.getPositions())
    np.testing.assert_allclose(pose_vector(box.getBasePose()), pose_vector(moved), atol=1e-9)


def test_detaching_an_item_not_grasped_logs_the_error_and_succeeds(cell, caplog):
    detach = DetachItemFromTool(cell["project"], "detach", "box", "ur")
    pose = cell["box"].getBasePose()
    with caplog.at_level(logging.INFO):
        assert tick_codes(detach, 4) == ["RUNNING", "SUCCESS"] * 2
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert errors == ["Item 'box' not currently grasped"] * 2
    assert cell["box"].getBasePose() == pose
