import gc
import logging
import weakref

import numpy as np
import pytest
from teleop_moves import move_trackball
from vtkmodules.vtkCommonCore import vtkCallbackCommand, vtkObject
from vtkmodules.vtkRenderingCore import vtkRenderWindowInteractor

from halvorn.ik import InverseKinematics
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.teleoperator import DEFAULT_GAIN, TeleoperatorInterface
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import hasDisplay

SINGULAR = "Kinematics are singular, try moving the tool"
NO_WORKSPACE = "Set the workspace for the Teleoperator"


def expected_step(robot, target, gain=DEFAULT_GAIN):
    return InverseKinematics(robot=robot, tool="tcp", max_iter=1, gain=gain).solve(target)


def distance(t, robot, tool="tcp"):
    return np.linalg.norm((t._getTrackball().getPose() - robot.getToolFrame(tool).getToolPose()).toVector())


def messages(caplog, level):
    return [r.getMessage() for r in caplog.records if r.levelno == level]


def interactor_with(t):
    interactor = vtkRenderWindowInteractor()
    interactor.AddObserver("InteractionEvent", t)
    return interactor


def fire_modified(t):
    sender = vtkObject()
    sender.AddObserver("ModifiedEvent", t)
    sender.Modified()


FIRINGS = {
    "interactor": lambda t: interactor_with(t).InvokeEvent("InteractionEvent"),
    "called": lambda t: t(None, "InteractionEvent"),
    "keywords": lambda t: t(caller=vtkObject(), evId=17),
    "another vtk event": lambda t: fire_modified(t),
}


ATTRIBUTES = ["_trackball", "_gain", "_workspace", "_robot", "_tool", "_ik", "_active"]


def test_the_attributes_are_the_objects_the_teleoperator_holds(cell, arm):
    t = TeleoperatorInterface()
    assert list(vars(t)) == ATTRIBUTES
    assert t._trackball is t._getTrackball()
    assert [t._gain, t._workspace, t._robot, t._tool, t._ik, t._active] == [0.5, None, None, None, None, False]
    gain, flag = 0.7, 1  # kept as given
    t.setWorkspace(cell)
    t.setGain(gain)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(flag)
    assert t._workspace is cell and t._robot is arm and t._tool is arm.getToolFrame("tcp")
    assert t._gain is gain and t._active is flag and isinstance(t._ik, InverseKinematics)
    expected = expected_step(arm, t._getTrackball().getPose(), gain)  # the solver was made with the gain held
    t(None, "InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)


def test_events_use_the_objects_held_at_that_moment(teleop, arm):
    class Solver:
        def solve(self, target):
            return np.full(6, 0.25)

    teleop._ik = Solver()
    interactor_with(teleop).InvokeEvent("InteractionEvent")
    np.testing.assert_array_equal(arm.getPositions(), np.full(6, 0.25))
    teleop._active = False
    assert teleop.getActive() is False


@pytest.mark.parametrize("flag", ["yes", "", [True]])
def test_a_refused_flag_changes_nothing(teleop, arm, flag):
    with pytest.raises(TypeError):
        teleop.setActive(flag)
    assert teleop._active is True and teleop.getActive() is True and teleop._getTrackball().visible()
    expected = expected_step(arm, teleop._getTrackball().getPose())
    interactor_with(teleop).InvokeEvent("InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)


def test_a_new_teleoperator_is_an_idle_vtk_command():
    t = TeleoperatorInterface()
    assert isinstance(t, vtkCallbackCommand)
    assert TeleoperatorInterface.DEFAULT_GAIN == DEFAULT_GAIN == t.getGain() == 0.5
    assert t.getActive() is False
    assert not t._getTrackball().visible()
    assert t(None, "InteractionEvent") is None


@pytest.mark.parametrize("fire", FIRINGS.values(), ids=FIRINGS)
def test_an_event_takes_one_solver_step_towards_the_trackball(teleop, arm, fire):
    expected = expected_step(arm, teleop._getTrackball().getPose())
    fire(teleop)
    np.testing.assert_allclose(arm.getPositions(), expected, rtol=0, atol=1e-12)


def test_the_tool_approaches_a_still_trackball_over_events(teleop, arm):
    interactor = interactor_with(teleop)
    gripper_before = arm.getEffector().getBasePose().toVector()
    distances = [distance(teleop, arm)]
    for _ in range(12):
        interactor.InvokeEvent("InteractionEvent")
        distances.append(distance(teleop, arm))
    assert all(b < a for a, b in zip(distances, distances[1:]))
    assert distances[-1] < 0.01 * distances[0]
    assert not np.allclose(arm.getEffector().getBasePose().toVector(), gripper_before)  # the gripper follows


def test_the_visuals_are_placed_after_each_event(teleop, arm):
    gripper_link = arm.getEffector()._chain._getBaseLink()
    element = gripper_link.getVisualElements()[0]
    teleop(None, "InteractionEvent")
    matrix = element._getActor().GetMatrix()
    placed = [matrix.GetElement(i, 3) for i in range(3)]
    np.testing.assert_allclose(placed, gripper_link.getWorldPose().position(), atol=1e-9)


def test_an_event_writes_only_the_props_that_moved(cell, teleop, arm):
    aside = Item(workspace=cell, name="aside")
    aside.setBasePose(Pose(position=[-0.4, 0.3, 0.1]))
    teleop(None, "InteractionEvent")
    moving = arm.getEffector()._chain._getBaseLink().getVisualElements()[0]._getActor()
    standing = [e._getActor() for e in aside._chain._getBaseLink().getVisualElements()]
    stamps = [(a.GetUserTransform(), a.GetUserTransform().GetMTime()) for a in [moving] + standing]
    move_trackball(teleop, [0.01, 0.0, 0.0])
    teleop(None, "InteractionEvent")
    rewritten = [a.GetUserTransform() is not t or a.GetUserTransform().GetMTime() != m
                 for a, (t, m) in zip([moving] + standing, stamps)]
    assert rewritten == [True] + [False] * len(standing)


@pytest.mark.parametrize("unset", ["inactive", "no workspace", "never configured"])
def test_an_idle_teleoperator_leaves_the_robot(cell, arm, teleop, unset):
    if unset == "inactive":
        teleop.setActive(False)
        assert not teleop._getTrackball().visible()
    elif unset == "no workspace":
        teleop.setWorkspace(None)
    else:
        teleop = TeleoperatorInterface()
        teleop.setWorkspace(cell)
        teleop.setActive(True)
        assert teleop._getTrackball().visible()
    before = arm.getPositions().copy()
    interactor_with(teleop).InvokeEvent("InteractionEvent")
    assert teleop.getActive() is False
    np.testing.assert_array_equal(arm.getPositions(), before)


def test_the_gain_applies_to_the_next_solver(teleop, arm):
    teleop.setGain(0.9)
    assert teleop.getGain() == 0.9
    target = teleop._getTrackball().getPose()
    kept = expected_step(arm, target, DEFAULT_GAIN)
    teleop(None, "InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), kept, atol=1e-12)
    teleop.setRobotAndToolFrame("arm", "tcp")
    move_trackball(teleop, [0.03, -0.02, 0.01])
    target = teleop._getTrackball().getPose()
    new = expected_step(arm, target, 0.9)
    teleop(None, "InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), new, atol=1e-12)


@pytest.mark.parametrize("shown", [True, False])
def test_configuring_puts_the_trackball_at_the_tool_and_keeps_its_visibility(cell, arm, shown):
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setActive(shown)
    t.setRobotAndToolFrame(robot="arm", tool="tcp")
    np.testing.assert_allclose(t._getTrackball().getPose().toVector(),
                               arm.getToolFrame("tcp").getToolPose().toVector(), atol=1e-12)
    assert bool(t._getTrackball().visible()) is shown
    assert t.getActive() is shown


def test_without_a_workspace_configuring_logs_and_changes_nothing(caplog):
    t = TeleoperatorInterface()
    with caplog.at_level(logging.ERROR):
        assert t.setRobotAndToolFrame("arm", "tcp") is None
    assert messages(caplog, logging.ERROR) == [NO_WORKSPACE]
    t.setActive(True)
    assert t.getActive() is False
    with pytest.raises(AttributeError):
        t.resetPose()


@pytest.mark.parametrize("robot, tool, error", [("nobody", "tcp", NameError), ("arm", "nothing", KeyError)])
def test_unknown_names_raise_and_keep_the_configuration(teleop, arm, stuck, robot, tool, error):
    with pytest.raises(error):
        teleop.setRobotAndToolFrame(robot, tool)
    expected = expected_step(arm, teleop._getTrackball().getPose())
    teleop(None, "InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)


def test_a_singular_step_warns_and_leaves_the_robot(cell, stuck, caplog):
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("stuck", "stuck_tcp")
    t.setActive(True)
    move_trackball(t, [0.05, 0.0, 0.0])
    before = stuck.getPositions().copy()
    interactor = interactor_with(t)
    with caplog.at_level(logging.DEBUG):
        for _ in range(3):
            interactor.InvokeEvent("InteractionEvent")
    assert messages(caplog, logging.WARNING) == [SINGULAR] * 3
    assert any("singular" in m.lower() for m in messages(caplog, logging.DEBUG))  # the real text too
    np.testing.assert_array_equal(stuck.getPositions(), before)


def test_rejected_positions_are_a_dropped_event_not_an_error(teleop, arm, caplog, monkeypatch):
    # A solver answer of the wrong joint count, which the robot refuses.
    monkeypatch.setattr(InverseKinematics, "solve", lambda self, target: [1.0, 2.0])
    teleop.setRobotAndToolFrame("arm", "tcp")
    move_trackball(teleop, [0.02, 0.0, 0.0])
    before = arm.getPositions().copy()
    interactor_with(teleop).InvokeEvent("InteractionEvent")
    assert messages(caplog, logging.WARNING) == [SINGULAR]
    np.testing.assert_array_equal(arm.getPositions(), before)


def test_the_process_survives_a_thousand_events_some_failing(cell, arm, stuck, caplog):
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    interactor = interactor_with(t)
    t.setActive(True)
    failing = 0
    with caplog.at_level(logging.WARNING):
        for i in range(1000):
            if i % 100 == 0:
                name = "stuck" if (i // 100) % 2 else "arm"
                t.setRobotAndToolFrame(name, name + "_tcp" if name == "stuck" else "tcp")
                move_trackball(t, [0.02, 0.01, -0.01])
            failing += name == "stuck"
            interactor.InvokeEvent("InteractionEvent")
    assert messages(caplog, logging.WARNING) == [SINGULAR] * failing == [SINGULAR] * 500
    assert distance(t, stuck, "stuck_tcp") > 0.02  # the stuck arm never moved; the arm is still where it went
    t.setRobotAndToolFrame("arm", "tcp")
    assert distance(t, arm) < 1e-12


def test_vtk_keeps_the_command_it_was_given(teleop, arm):
    interactor = interactor_with(teleop)
    expected = expected_step(arm, teleop._getTrackball().getPose())
    del teleop
    gc.collect()
    interactor.InvokeEvent("InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)


def test_a_dropped_teleoperator_is_freed(cell, arm):
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("arm", "tcp")
    trackball = weakref.ref(t._getTrackball())
    interactor = interactor_with(t)
    del t
    interactor.RemoveAllObservers()
    gc.collect()
    assert trackball() is None


@pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display")
def test_the_viewer_registers_a_working_teleoperator_and_draws_its_trackball(cell, arm):
    viewer = WorkspaceViewer(cell, 64, 48)
    viewer.render()
    interactor = vtkRenderWindowInteractor()
    interactor.SetRenderWindow(viewer._window)
    t = viewer.teleoperate(interactor, "arm", "tcp")
    assert t.getActive() is True and t._getTrackball().visible()
    move_trackball(t, [0.03, 0.0, 0.0])
    expected = expected_step(arm, t._getTrackball().getPose())
    interactor.InvokeEvent("InteractionEvent")
    np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)
    viewer.render()
    assert t._getTrackball()._actor in viewer._shown
