import gc
import logging
import re
import weakref

import numpy as np
import pytest
from helpers.arms import ARMS, PATHS, make_arm, max_error, tool_down_positions, tool_pose_at
from numpy_ik import SINGULAR, NumpyInverseKinematics

from halvorn.ik import InverseKinematics
from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.tool import ToolFrame

DEBUG_LINE = re.compile(r"Max iter (\d+), max error (\S+)$")


def carried_poses(robot):
    return [robot.getEffector().getBasePose().toVector(),
            robot._grasped_items["box"]._item.getBasePose().toVector()]


def assert_back(robot, positions, carried):
    np.testing.assert_array_equal(robot.getPositions(), positions)
    for now, then in zip(carried_poses(robot), carried):
        np.testing.assert_array_equal(now, then)


def debug_lines(caplog):
    return [DEBUG_LINE.match(r.getMessage()) for r in caplog.records
            if r.levelno == logging.DEBUG and r.getMessage().startswith("Max iter")]


def warnings(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("arm_name", ARMS)
def test_solves_reachable_targets_and_puts_the_robot_back(cell, arm_name, path):
    robot = make_arm(cell, arm_name, path)
    n = robot.getNumDofs()
    rng = np.random.default_rng(3)
    robot.setPositions(rng.uniform(-1.0, 1.0, n))
    before, carried = robot.getPositions().copy(), carried_poses(robot)
    solver = InverseKinematics(robot, "tcp")
    for _ in range(4):
        goal = rng.uniform(-2.5, 2.5, n)
        target = tool_pose_at(robot, goal)
        q = solver.solve(target, goal + 0.1)
        assert q.dtype == np.float64 and q.shape == (n,)
        assert max_error(robot, q, target) <= 0.001
        assert_back(robot, before, carried)


@pytest.mark.parametrize("path", PATHS)
def test_solves_tool_down_targets(cell, path):
    robot = make_arm(cell, "ur5e", path, carrying=False)
    solver = InverseKinematics(robot, "tcp")
    rng = np.random.default_rng(5)
    for _ in range(12 if path == "ours" else 3):
        goal = tool_down_positions(rng)
        target = tool_pose_at(robot, goal)
        assert np.linalg.norm(target.orientation()) == pytest.approx(np.pi, abs=1e-6)
        assert max_error(robot, solver.solve(target, goal + 0.1), target) <= 0.001


@pytest.mark.parametrize("arm_name", ARMS)
def test_every_path_gives_the_positions_of_the_numpy_version(cell_class, arm_name):
    robots = {path: make_arm(cell_class(), arm_name, path) for path in PATHS}
    reference = robots["ours"]
    n = reference.getNumDofs()
    rng = np.random.default_rng(11)
    goals = [rng.uniform(-2.5, 2.5, n) for _ in range(2)]
    if arm_name == "ur5e":
        goals.append(tool_down_positions(rng))
    for goal in goals:
        target = tool_pose_at(reference, goal)
        # One iteration is one damped least-squares update; a whole solve is the same updates.
        for max_iter in (1, 250):
            expected = NumpyInverseKinematics(reference, "tcp", max_iter=max_iter).solve(target, goal + 0.1)
            for path, robot in robots.items():
                q = InverseKinematics(robot, "tcp", max_iter=max_iter).solve(target, goal + 0.1)
                np.testing.assert_allclose(q, expected, rtol=0, atol=1e-9, err_msg=f"{path}, max_iter {max_iter}")


@pytest.mark.parametrize("seeded", [True, False])
def test_a_target_at_the_start_stops_at_iteration_zero(arm, caplog, seeded):
    caplog.set_level(logging.DEBUG)
    start = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    if seeded:
        arm.setPositions(start - 0.4)
    else:
        arm.setPositions(start)
    q = InverseKinematics(arm, "tcp").solve(tool_pose_at(arm, start), start if seeded else [])
    np.testing.assert_allclose(q, start, rtol=0, atol=1e-12)
    [line] = debug_lines(caplog)
    assert line.group(1) == "0" and float(line.group(2)) < 1e-12
    assert warnings(caplog) == []


@pytest.mark.parametrize("max_iter, offset, iterations, converged, warned", [
    (250, 0.1, None, True, False),  # the last iteration is the one found within tol
    (3, 0.5, 3, False, True),
    (1, 0.5, 1, False, False),      # one step, as the teleoperator asks: never a warning
])
def test_debug_line_and_the_warning_of_a_solve_that_does_not_converge(arm, caplog, max_iter, offset, iterations,
                                                                       converged, warned):
    caplog.set_level(logging.DEBUG)
    goal = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(arm, goal)
    reference = NumpyInverseKinematics(arm, "tcp", max_iter=max_iter)
    reference.solve(target, goal + offset)
    caplog.clear()
    InverseKinematics(arm, "tcp", max_iter=max_iter).solve(target, goal + offset)
    [line] = debug_lines(caplog)
    assert int(line.group(1)) == (iterations or reference.iterations) - 1
    error = float(line.group(2))
    assert repr(error) == line.group(2)  # the number's ordinary text form
    assert (error <= 0.001) == converged
    if warned:
        [warning] = warnings(caplog)
        assert "did not converge" in warning and line.group(2) in warning
    else:
        assert warnings(caplog) == []


def test_the_debug_line_reaches_a_replaced_logging_debug_at_any_level(arm, caplog, monkeypatch):
    caplog.set_level(logging.WARNING)
    lines = []
    monkeypatch.setattr(logging, "debug", lambda message, *args, **kwargs: lines.append(message))
    start = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    InverseKinematics(arm, "tcp").solve(tool_pose_at(arm, start), start)
    assert len(lines) == 1 and DEBUG_LINE.match(lines[0]).group(1) == "0"


@pytest.mark.parametrize("path", PATHS)
def test_singular_kinematics_raise_and_put_the_robot_back(cell, path, caplog):
    robot = make_arm(cell, "ur5e", path)
    robot.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    before, carried = robot.getPositions().copy(), carried_poses(robot)
    stretched = [0.0, -np.pi / 2, 0.0, -np.pi / 2, 0.0, 0.0]  # the wrist joints line up
    solver = InverseKinematics(robot, "tcp", damping=0.0)
    caplog.set_level(logging.DEBUG)
    with pytest.raises(RuntimeError) as raised:
        solver.solve(tool_pose_at(robot, before + 0.2), stretched)
    assert str(raised.value) == SINGULAR
    assert_back(robot, before, carried)
    assert debug_lines(caplog) == []


@pytest.mark.parametrize("path", ["ours", "robot subclass", "tool subclass"])
def test_a_tool_that_no_joint_moves_is_singular_however_damped(cell, path):
    robot = make_arm(cell, "ur5e", path, interface="base_link")  # every singular value exactly zero
    robot.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    before = robot.getPositions().copy()
    with pytest.raises(RuntimeError) as raised:
        InverseKinematics(robot, "tcp").solve(Pose(position=[0.3, 0.2, 0.5]))
    assert str(raised.value) == SINGULAR
    np.testing.assert_array_equal(robot.getPositions(), before)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("target, seed, error", [
    ("pose", [], TypeError),
    (Pose(position=[NAN, 0.0, 0.0]), [], ValueError),
    (Pose.CreateFromVector([0.0, 0.0, 0.0, 0.0, INF, 0.0]), [], ValueError),
    (None, [0.0, 0.0, NAN, 0.0, 0.0, 0.0], ValueError),
    (None, [INF], ValueError),
    (None, "abcdef", TypeError),
    (None, 3.0, TypeError),
    (None, [[0.0] * 6], TypeError),
    (None, ["a"] * 6, TypeError),
])
@pytest.mark.parametrize("path", ["ours", "robot subclass"])
def test_bad_input_is_refused_before_anything_moves(cell, path, target, seed, error):
    robot = make_arm(cell, "ur5e", path)
    robot.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(robot, [0.1] * 6) if target is None else target
    stored = robot.getPositions()
    solver = InverseKinematics(robot, "tcp")
    with pytest.raises(error):
        solver.solve(target, seed)
    assert robot.getPositions() is stored  # no setPositions at all


def test_a_robot_at_non_finite_positions_needs_a_seed(arm):
    target = tool_pose_at(arm, [0.1] * 6)
    arm.setPositions([0.0, NAN, 0.0, 0.0, 0.0, 0.0])
    stored = arm.getPositions()
    with pytest.raises(ValueError, match="finite"):
        InverseKinematics(arm, "tcp").solve(target)
    assert arm.getPositions() is stored
    assert max_error(arm, InverseKinematics(arm, "tcp").solve(target, [0.2] * 6), target) <= 0.001


@pytest.mark.parametrize("setting, value, error", [
    ("max_iter", 2.5, TypeError),
    ("gain", "fast", TypeError),
    ("gain", NAN, ValueError),
    ("damping", INF, ValueError),
    ("tol", NAN, ValueError),
])
def test_settings_that_cannot_serve_are_refused_when_a_solve_starts(arm, setting, value, error):
    solver = InverseKinematics(arm, "tcp", **{setting: value})
    assert getattr(solver, "_" + setting) is value
    target = tool_pose_at(arm, [0.1] * 6)
    stored = arm.getPositions()
    with pytest.raises(error, match=setting):
        solver.solve(target)
    assert arm.getPositions() is stored


def test_seeds_of_another_length_are_ignored(arm):
    arm.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    solver = InverseKinematics(arm, "tcp", max_iter=5)
    target = tool_pose_at(arm, [0.5, -1.0, 1.3, -0.9, 1.0, 1.8])
    from_robot = solver.solve(target)
    for seed in ([0.1] * 5, np.zeros(7), ()):
        np.testing.assert_array_equal(solver.solve(target, seed), from_robot)
    assert not np.allclose(solver.solve(target, [0.1] * 6), from_robot)


@pytest.mark.parametrize("seed", [[], [0.2] * 6])
def test_no_iteration_returns_the_start_and_moves_and_logs_nothing(arm, caplog, seed):
    arm.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(arm, [0.1] * 6)
    stored = arm.getPositions()
    caplog.set_level(logging.DEBUG)
    q = InverseKinematics(arm, "tcp", max_iter=0).solve(target, seed)
    np.testing.assert_array_equal(q, seed or stored)
    assert q is not stored
    assert arm.getPositions() is stored
    assert [r for r in caplog.records if r.name == "root"] == []


@pytest.mark.parametrize("values, singular", [
    ([0.5, 0.001], False),    # equal to singular_tol is not below it
    ([0.5, 0.000999], True),
    ([np.inf, 2.0], False),
    ([], False),              # no joints: no singular value below anything
])
def test_singular_compares_the_smallest_value_strictly(arm, values, singular):
    assert InverseKinematics(arm, "tcp")._singular(np.array(values)) is singular


@pytest.mark.parametrize("error, clamped", [
    ([0.3, 0.0, 0.0, 0.0, 0.0, -0.4], [0.15, 0.0, 0.0, 0.0, 0.0, -0.2]),  # length 0.5 to 0.25
    ([0.15, 0.0, 0.0, 0.0, 0.0, -0.2], None),                            # exactly 0.25: itself
    ([0.01, 0.02, 0.0, 0.0, 0.03, 0.0], None),
])
def test_clamp_shortens_only_longer_errors(arm, error, clamped):
    vector = np.array(error)
    out = InverseKinematics(arm, "tcp")._clamp(vector)
    if clamped is None:
        assert out is vector
    else:
        np.testing.assert_allclose(out, clamped, rtol=0, atol=1e-15)


def test_construction_keeps_what_it_was_given(arm):
    settings = dict(max_iter=7, gain=1, damping=0.5, tol=0.01, singular_tol=0.002, error_clamp=0.3)
    solver = InverseKinematics(robot=arm, tool="tcp", **settings)
    assert solver._robot is arm and solver._tool is arm.getToolFrame("tcp")
    for name, value in settings.items():
        assert getattr(solver, "_" + name) is value
    with pytest.raises(KeyError):
        InverseKinematics(arm, "no such tool")
    with pytest.raises(TypeError):
        InverseKinematics(arm.getToolFrame("tcp"), "tcp")


def test_the_solver_keeps_the_tool_frame_it_looked_up(cell, arm):
    solver = InverseKinematics(arm, "tcp")
    old = arm.getToolFrame("tcp")
    arm._tool_frames["tcp"] = ToolFrame(cell, "other", Pose(position=[0.0, 0.0, 0.4]))
    goal = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(arm, goal, old)
    assert max_error(arm, solver.solve(target, goal + 0.1), target, old) <= 0.001


def test_a_new_tool_pose_or_base_pose_between_solves_is_seen(arm):
    solver = InverseKinematics(arm, "tcp")
    goal = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    solver.solve(tool_pose_at(arm, goal), goal + 0.1)
    arm.getToolFrame("tcp").setRelativePose(Pose.CreateFromVector([0.02, 0.0, 0.2, 0.3, 0.0, 0.0]))
    arm.setBasePose(Pose.CreateFromVector([0.0, 0.3, 0.5, 0.0, 0.2, 0.0]))
    target = tool_pose_at(arm, goal)
    expected = NumpyInverseKinematics(arm, "tcp").solve(target, goal + 0.1)
    np.testing.assert_allclose(solver.solve(target, goal + 0.1), expected, rtol=0, atol=1e-9)


class Counting(InverseKinematics):
    """Replaces the solver's _clamp and _singular; the solve must call them."""

    def __init__(self, *args, singular=False, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []
        self.singular = singular

    def _clamp(self, e):
        self.calls.append("clamp")
        return np.zeros(6)

    def _singular(self, values):
        self.calls.append(("singular", len(values)))
        return self.singular


@pytest.mark.parametrize("singular", [False, True])
def test_a_subclass_s_clamp_and_singular_are_what_the_solve_calls(arm, singular):
    arm.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    before = arm.getPositions().copy()
    solver = Counting(arm, "tcp", max_iter=3, singular=singular)
    target = tool_pose_at(arm, [0.1] * 6)
    if singular:
        with pytest.raises(RuntimeError, match="Kinematics are singular"):
            solver.solve(target)
        assert solver.calls == ["clamp", ("singular", 6)]
    else:
        np.testing.assert_allclose(solver.solve(target), before, rtol=0, atol=0)  # a zero error moves nothing
        assert solver.calls == ["clamp", ("singular", 6)]  # within tol after the first iteration
    np.testing.assert_array_equal(arm.getPositions(), before)


class FailingTool(ToolFrame):
    """Its tool pose fails at the fifth call."""

    calls = 0

    def getToolPose(self):
        FailingTool.calls += 1
        if FailingTool.calls == 5:
            raise ArithmeticError("tool pose failed")
        return super().getToolPose()


def test_errors_of_the_objects_pass_through_with_the_robot_put_back(cell):
    robot = make_arm(cell, tool_cls=FailingTool)
    robot.setPositions([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    before, carried = robot.getPositions().copy(), carried_poses(robot)
    FailingTool.calls = 0
    with pytest.raises(ArithmeticError, match="tool pose failed"):
        InverseKinematics(robot, "tcp").solve(Pose(position=[0.3, 0.2, 0.5]), [0.1] * 6)
    assert_back(robot, before, carried)


def test_a_solver_is_freed_with_its_last_reference(arm):
    solver = InverseKinematics(arm, "tcp")
    solver.solve(tool_pose_at(arm, [0.1] * 6))
    solver.cycle = solver
    ref = weakref.ref(solver)
    del solver
    gc.collect()
    assert ref() is None


class CountingBox(Item):
    """A grasped item that counts how often the robot places it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.moves = 0

    def setBasePose(self, pose, sync_task_regions=True):
        self.moves += 1
        super().setBasePose(pose, sync_task_regions=sync_task_regions)


@pytest.mark.parametrize("path, moves", [("ours", 2), ("preset", 2), ("robot subclass", None)])
def test_ours_write_the_robot_twice_a_solve_the_objects_every_evaluation(cell, path, moves):
    robot = make_arm(cell, "ur5e", path, carrying=False)
    box = CountingBox(workspace=cell, name="counting box")
    robot._attachGraspedItem(box)
    goal = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(robot, goal)
    box.moves = 0
    solver = NumpyInverseKinematics(robot, "tcp")
    InverseKinematics(robot, "tcp").solve(target, goal + 0.1)
    if moves:
        assert box.moves == moves  # the first write and the restore
    else:
        written = box.moves
        box.moves = 0
        solver.solve(target, goal + 0.1)
        assert written == box.moves  # one write per iteration, two per Jacobian column, the restores


class MarkedPose(Pose):
    """A target of a Python class: its difference with the tool pose is Python's to take."""


def test_a_target_of_a_pose_subclass_gives_the_same_positions(arm):
    goal = np.array([0.3, -1.2, 1.5, -0.7, 1.1, 2.0])
    target = tool_pose_at(arm, goal)
    marked = MarkedPose(position=target.position())
    marked.setOrientation(target.orientation())
    solver = InverseKinematics(arm, "tcp")
    np.testing.assert_allclose(solver.solve(marked, goal + 0.1), solver.solve(target, goal + 0.1), rtol=0, atol=1e-9)
