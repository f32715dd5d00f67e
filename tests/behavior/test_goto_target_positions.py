"""GotoTargetPositions: targets drawn in turn and driven to on the wall clock."""
import logging

import numpy as np
import pytest
from acting_cell import HOME, make_ur5e, pose_vector
from behavior_steps import tick_codes
from draxen.api import common_pb2, execution_pb2

from halvorn.behavior import (Behavior, GotoTargetPositions, InterpolationType, RankingStrategy, SequenceRoutine,
                              TerminationCriteria)
from halvorn.pose import Pose
from halvorn.probability import Deterministic, Uniform
from halvorn.project import Project
from halvorn.robot import Robot
from halvorn.task import TaskRegion
from halvorn.variable import JointPositionTarget, MixtureTarget, MotionLimits, PoseGenerator, TaskRegionTarget

DELTA = np.array([0.4, -0.2, 0.1, 0.8, -0.3, 0.05])


def goto(project, targets, limits="limits", **settings):
    return GotoTargetPositions(project, "goto", robot="ur", tool="tcp", motion_limits=limits,
                               target_generators=targets, **settings)


def update(step, clock, at):
    clock.now = at
    return tick_codes(step, 1)[0]


def make_limits(project, velocity):
    return MotionLimits(project, "limits", joint_velocity=velocity, joint_acceleration=np.ones(len(velocity)))


@pytest.fixture
def limits(cell):
    return make_limits(cell["project"], [0.5])


def test_a_joint_target_is_reached_on_time_through_the_interpolated_positions(cell, clock, limits, caplog):
    robot = cell["robot"]
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    step = goto(cell["project"], ["a"])
    with caplog.at_level(logging.DEBUG):
        assert update(step, clock, -1.0) == "RUNNING"  # start: the robot stays
        assert update(step, clock, 0.0) == "RUNNING"  # first update: draws the target only
    np.testing.assert_array_equal(robot.getPositions(), HOME)
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG] == ["Advancing to next target '0'"]
    duration = np.max(np.abs(DELTA)) / 0.5
    assert step._duration_s == duration and step._target_index == 0
    for fraction in (0.25, 0.5, 0.9, 1.0):  # at exactly the duration: on the target, not yet done
        assert update(step, clock, fraction * duration) == "RUNNING"
        np.testing.assert_allclose(robot.getPositions(), HOME + fraction * DELTA, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(robot.getPositions(), HOME + DELTA)
    assert update(step, clock, duration + 1e-6) == "SUCCESS"
    np.testing.assert_array_equal(robot.getPositions(), HOME + DELTA)


def test_targets_follow_one_another_and_per_joint_limits_time_each(cell, clock):
    robot = cell["robot"]
    v = np.array([1.0, 2.0, 0.5, 1.0, 4.0, 1.0])
    make_limits(cell["project"], v)
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    JointPositionTarget(cell["project"], "b", HOME)
    step = goto(cell["project"], ["a", "b", "a"])
    assert update(step, clock, 0.0) == "RUNNING"
    assert update(step, clock, 0.0) == "RUNNING"
    seen, at = [], 0.0
    while True:
        at += np.max(np.abs(DELTA) / v) + 1e-3
        code = update(step, clock, at)
        seen.append((code, step._target_index, robot.getPositions().copy()))
        if code == "SUCCESS":
            break
    assert [(c, i) for c, i, _ in seen] == [("RUNNING", 1), ("RUNNING", 2), ("SUCCESS", 3)]
    for (_, _, q), expected in zip(seen, (HOME + DELTA, HOME, HOME + DELTA)):
        np.testing.assert_array_equal(q, expected)


def test_a_task_region_target_brings_the_tool_to_the_sampled_pose(cell, clock, limits, caplog):
    project, robot = cell["project"], cell["robot"]
    aim = HOME + np.array([0.2, 0.1, -0.15, 0.1, 0.2, -0.1])
    robot.setPositions(aim)
    goal = robot.getToolFrame("tcp").getToolPose()
    robot.setPositions(HOME)
    # A region around the goal: sampled within +-1 cm, offset back to the goal by nothing.
    TaskRegion(cell["ws"], "shelf", pose=goal, lower=Pose(position=[-0.01, -0.01, -0.01]),
               upper=Pose(position=[0.01, 0.01, 0.01]))
    drawn = []

    class Recording(PoseGenerator):
        def _samplePose(self, workspace):
            drawn.append(super()._samplePose(workspace))
            return drawn[-1]

    TaskRegionTarget(project, "pick", Recording(project, task_region="shelf"))
    step = goto(project, ["pick"])
    tick_codes(step, 1)
    with caplog.at_level(logging.WARNING):
        assert update(step, clock, clock.now + 0.01) == "RUNNING"
    np.testing.assert_array_equal(robot.getPositions(), HOME)  # the solve gives the robot back
    assert caplog.records == []
    assert update(step, clock, clock.now + step._duration_s + 0.01) == "SUCCESS"
    error = pose_vector(drawn[0] - robot.getToolFrame("tcp").getToolPose())
    assert len(drawn) == 1 and np.abs(error).max() <= 1e-3 and np.abs(pose_vector(drawn[0] - goal)).max() > 0


@pytest.mark.parametrize("owner, method", [("step", "_onUpdate"), ("project", "variables"), ("project", "workspace"),
                                           ("variables", "getTargetGenerator"), ("generator", "_samplePose"),
                                           ("seed", "sample"), ("solver", "solve")])
def test_an_advance_reaches_what_an_instance_puts_in_place_of_each_call(cell, clock, limits, owner, method):
    project, robot = cell["project"], cell["robot"]
    TaskRegion(cell["ws"], "shelf", pose=robot.getToolFrame("tcp").getToolPose())
    generator, seed = PoseGenerator(project, task_region="shelf", sample=False), Deterministic(value=HOME)
    TaskRegionTarget(project, "pick", generator, seed)
    step = goto(project, ["pick"])
    tick_codes(step, 1)
    target = {"step": step, "project": project, "variables": project.variables(), "generator": generator,
              "seed": seed, "solver": step._ik}[owner]
    own, calls = getattr(target, method), []

    def spy(*args, **kwargs):
        calls.append(kwargs)
        return own(*args, **kwargs)

    setattr(target, method, spy)
    assert update(step, clock, clock.now + 0.01) == "RUNNING"
    assert len(calls) == 1 and step._target_index == 0


def test_an_unreached_task_region_target_logs_the_solvers_warning(cell, clock, limits, caplog):
    project = cell["project"]
    TaskRegion(cell["ws"], "far", pose=Pose(position=[5.0, 0.0, 0.0]))
    TaskRegionTarget(project, "far", PoseGenerator(project, task_region="far", sample=False))
    step = goto(project, ["far"])
    tick_codes(step, 1)
    with caplog.at_level(logging.WARNING):
        update(step, clock, clock.now + 0.01)
    assert [r.levelno for r in caplog.records] == [logging.WARNING]


def test_an_empty_target_list_succeeds_at_once_without_writing_the_robot(cell, clock, limits):
    robot = cell["robot"]
    positions = robot.getPositions()
    step = goto(cell["project"], [])
    assert tick_codes(step, 2) == ["RUNNING", "SUCCESS"]
    assert robot.getPositions() is positions


@pytest.mark.parametrize("settings, error, text", [
    (dict(robot="nobody"), NameError, "^No robot named 'nobody'$"),
    (dict(tool="nothing"), KeyError, "nothing"),
    (dict(limits="none"), NameError, "^No motion limit named 'none'$"),
])
def test_the_start_looks_up_robot_tool_and_limits(cell, limits, settings, error, text):
    arguments = dict(robot="ur", tool="tcp", motion_limits=settings.pop("limits", "limits"), target_generators=[])
    arguments.update(settings)
    step = GotoTargetPositions(cell["project"], "goto", **arguments)
    with pytest.raises(error, match=text):
        step._tick()
    with pytest.raises(error, match=text):  # the start is tried again
        step._tick()


def test_the_default_target_list_fails_with_the_lookups_text(cell, clock, limits):
    step = GotoTargetPositions(cell["project"], "goto", robot="ur", tool="tcp", motion_limits="limits")
    tick_codes(step, 1)
    with pytest.raises(NameError, match="^No target generator named ''$"):
        step._tick()
    assert step._target_index == 0


def test_a_mixture_target_is_unsupported_after_the_targets_before_it(cell, clock, limits):
    robot = cell["robot"]
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    MixtureTarget(cell["project"], "mix", ["a"])
    step = goto(cell["project"], ["a", "mix"])
    update(step, clock, 0.0)
    update(step, clock, 0.0)
    with pytest.raises(RuntimeError, match=r"^Unsupported target '<class 'halvorn\.variable\.MixtureTarget'>'$"):
        update(step, clock, 10.0)
    np.testing.assert_array_equal(robot.getPositions(), HOME + DELTA)


def test_a_subclass_of_a_target_kind_is_no_kind(cell, clock, limits):
    class Mine(JointPositionTarget):
        pass

    Mine(cell["project"], "mine", HOME)
    step = goto(cell["project"], ["mine"])
    tick_codes(step, 1)
    with pytest.raises(RuntimeError, match="Mine'>'$"):
        step._tick()


@pytest.mark.parametrize("velocity, target, text", [
    ([], HOME, "Motion limits 'limits' must give one joint velocity or one per joint \\(6\\), not 0"),
    ([0.5, 0.5], HOME, "one per joint \\(6\\), not 2"),
    ([0.0], HOME, "finite and above 0"),
    ([-0.5], HOME, "finite and above 0"),
    ([np.inf], HOME, "finite and above 0"),
    ([0.5, 0.5, np.nan, 0.5, 0.5, 0.5], HOME, "finite and above 0"),
    ([0.5], HOME[:5], "^Target 'a' must give one joint position per joint \\(6\\), not 5$"),
    ([0.5], np.append(HOME, 0.0), "not 7$"),
    ([0.5], np.where(np.arange(6) == 2, np.nan, HOME), "^Target 'a' gave joint positions that are not finite$"),
])
def test_unusable_numbers_fail_the_program_run(cell, clock, velocity, target, text):
    make_limits(cell["project"], velocity)
    JointPositionTarget(cell["project"], "a", target)
    main = SequenceRoutine(cell["project"], "main")
    main.addBehavior(goto(cell["project"], ["a"]))
    cell["project"].addProgram(main)
    tick_codes(main, 1)
    with pytest.raises(ValueError, match=text):
        main._tick()
    np.testing.assert_array_equal(cell["robot"].getPositions(), HOME)


def test_a_failed_update_makes_the_next_tick_start_afresh(cell, clock, limits):
    robot = cell["robot"]
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    step = goto(cell["project"], ["a", "missing"])
    update(step, clock, 0.0)
    update(step, clock, 0.0)
    with pytest.raises(NameError, match="'missing'"):
        update(step, clock, 10.0)
    assert step._status.code == common_pb2.FAILURE
    JointPositionTarget(cell["project"], "missing", HOME)
    assert update(step, clock, 10.0) == "RUNNING"  # started again, where the robot stands
    assert step._target_index == -1
    np.testing.assert_array_equal(step._init_position, HOME + DELTA)
    assert update(step, clock, 10.0) == "RUNNING" and step._target_index == 0  # "a" again: already there
    assert step._duration_s == 0.0
    update(step, clock, 10.5)
    assert step._target_index == 1
    at = 10.5 + step._duration_s + 0.01
    assert update(step, clock, at) == "SUCCESS"
    np.testing.assert_array_equal(robot.getPositions(), HOME)


def test_a_second_run_starts_where_the_robot_stands_and_draws_anew(cell, clock, limits):
    robot = cell["robot"]
    JointPositionTarget(cell["project"], "u", Uniform(lower=HOME - 0.3, upper=HOME + 0.3))
    step = goto(cell["project"], ["u"])
    ends = []
    for _ in range(2):
        update(step, clock, clock.now)
        update(step, clock, clock.now)
        assert update(step, clock, clock.now + step._duration_s + 0.01) == "SUCCESS"
        ends.append(robot.getPositions().copy())
    assert not np.array_equal(ends[0], ends[1])
    np.testing.assert_array_equal(step._init_position, ends[0])


def test_an_attached_item_and_the_gripper_follow_the_motion(cell, clock, limits):
    robot, box, gripper = cell["robot"], cell["box"], cell["robotiq"]
    offset = robot._interface_link.getWorldPose().inverse() @ box.getBasePose()
    robot._attachGraspedItem(box)
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    step = goto(cell["project"], ["a"])
    update(step, clock, 0.0)
    update(step, clock, 0.0)
    update(step, clock, step._duration_s / 2)
    link = robot._interface_link.getWorldPose()
    np.testing.assert_allclose(pose_vector(box.getBasePose()), pose_vector(link @ offset), atol=1e-9)
    np.testing.assert_allclose(pose_vector(gripper.getBasePose()), pose_vector(link), atol=1e-9)


def test_a_robot_of_a_python_class_is_written_through_its_own_set_positions(cell, clock, limits):
    class Logged(Robot):
        writes: list = []

        def setPositions(self, positions, sync_effector=True):
            self.writes.append(np.array(positions))
            super().setPositions(positions, sync_effector)

    robot = make_ur5e(cell["ws"], "logged", Logged, tool="tool")
    robot.writes = []
    JointPositionTarget(cell["project"], "a", HOME + DELTA)
    step = GotoTargetPositions(cell["project"], "goto", "logged", "tool", motion_limits="limits",
                               target_generators=["a"])
    update(step, clock, 0.0)
    update(step, clock, 0.0)
    update(step, clock, step._duration_s / 2)
    assert len(robot.writes) == 1
    np.testing.assert_allclose(robot.writes[0], HOME + DELTA / 2, atol=1e-12)


def test_settings_defaults_and_round_trip(project):
    step = GotoTargetPositions(project, "goto")
    other = GotoTargetPositions(project, "other")
    expected = {"Robot": "", "Tool": "", "Disable Collision Checking": False,
                "Interpolation Type": InterpolationType.JOINT, "Ranking Strategy": RankingStrategy.MINIMUM_TIME,
                "Number of Proposals": 250, "Motion Limits": "", "Target Generators": [""]}
    got = {name: p() for name, p in step.getProperties().items() if name != "Termination Criteria"}
    assert got == expected and list(step.getProperties())[7] == "Termination Criteria"
    assert step._termination() is not other._termination()
    assert step._target_generators() is not other._target_generators()
    criteria = TerminationCriteria(timeout_window_s=2.0)
    given = GotoTargetPositions(project, "given", "ur", "tcp", True, InterpolationType.TOOL, RankingStrategy.RANDOM,
                                17, "slow", criteria, ["a", "b"])
    assert given._termination() is criteria
    config = Behavior._getConfig(given)
    assert config.goto_target_positions == execution_pb2.GotoTargetPositions(
        robot="ur", tool="tcp", disable_collision_checking=True, interpolation="TOOL", ranking="RANDOM",
        num_proposals=17, motion_limits="slow", termination=criteria._getConfig(), target_generators=["a", "b"])
    rebuilt = Behavior._CreateFromConfig(Project(), config, "given")
    assert type(rebuilt) is GotoTargetPositions and Behavior._getConfig(rebuilt) == config
    with pytest.raises(ValueError, match="'Number of Proposals' lower bound$"):
        step._setConfig(execution_pb2.GotoTargetPositions(robot="r", tool="t", disable_collision_checking=True,
                                                         interpolation="TOOL", ranking="RANDOM", num_proposals=0))
    assert [step._robot(), step._tool(), step._ranking(), step._num_proposals()] == [
        "", "", RankingStrategy.MINIMUM_TIME, 250]  # all or none: the fields before it stay too


def test_a_seeded_run_draws_what_the_generators_own_calls_draw_in_order(cell, clock, limits):
    project, ws, robot = cell["project"], cell["ws"], cell["robot"]
    aim = HOME + np.array([0.2, 0.1, -0.15, 0.1, 0.2, -0.1])
    robot.setPositions(aim)
    TaskRegion(ws, "shelf", pose=robot.getToolFrame("tcp").getToolPose(), lower=Pose([-0.01] * 3, [-0.05] * 3),
               upper=Pose([0.01] * 3, [0.05] * 3))
    robot.setPositions(HOME)
    TaskRegionTarget(project, "pick", PoseGenerator(project, task_region="shelf"),
                     Uniform(lower=aim - 0.05, upper=aim + 0.05))
    JointPositionTarget(project, "u", Uniform(lower=HOME - 0.3, upper=HOME + 0.3))
    names = ["pick", "u", "pick"]
    step = goto(project, names)
    np.random.seed(21)
    targets = []
    update(step, clock, clock.now)
    while update(step, clock, clock.now) == "RUNNING":
        targets.append(np.array(step._target_position))
        clock.now += step._duration_s + 0.01
    after = np.random.random()
    np.random.seed(21)
    from halvorn.ik import InverseKinematics
    solver, variables, replayed = InverseKinematics(robot=robot, tool="tcp"), project.variables(), []
    for name in names:
        target = variables.getTargetGenerator(name=name)
        if name == "u":
            replayed.append(target._joint_positions().sample())
        else:
            pose = target._pose_generator()._samplePose(workspace=ws)
            replayed.append(solver.solve(target=pose, seed_positions=target._seed_joint_positions().sample()))
    assert np.random.random() == after
    assert [t.tolist() for t in targets] == [t.tolist() for t in replayed]
