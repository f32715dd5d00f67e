"""A project of every kind of object, variable and behaviour saves, loads and saves the same file."""
import logging

import numpy as np
import pytest
from helpers.cells import ROBOT_CONFIG_BUILT, build_cell, pose

from halvorn import constants
from halvorn import robot as robot_module
from halvorn.behavior import (AlignItemToTool, AttachItemToTool, Behavior, CalibrateCameraFromMarkers, CloseGripper,
                              DetachItemFromTool, GenerateTargetPoses, GotoTargetPositions, InitializeController,
                              InitializePerception, InterpolationType, OpenGripper, PerspectiveCropImage,
                              RankingStrategy, RecordImages, RepeatRoutine, ScrewAlongLastAxis, SequenceRoutine,
                              SetEffectorPositions, ShutdownController, ShutdownPerception, SleepRoutine,
                              StartRecordingData, StopRecordingData, TerminationCriteria)
from halvorn.dynamics import Inertia, Moments
from halvorn.effector import FrankaHand
from halvorn.material import Material
from halvorn.probability import Deterministic, Gaussian, Uniform
from halvorn.project import Project
from halvorn.shape import Capsule, Cylinder, Mesh, Obstacle, Sphere, Surface
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.variable import JointPositionTarget, MixtureTarget, MotionLimits, PoseGenerator, TaskRegionTarget

EXT = constants.HV_PROJECT_FILE_EXT
Corner = TaskRegion.Corner


def every_cell_kind(workspace, mesh_file):
    """The cell of every kind (both grippers, a desk, a custom item, both cameras, a marker, and with
    the preset arms a UR5e and a custom robot), and the kinds it lacks: the other preset arms, more
    obstacles, a second surface and an inertia on the custom item."""
    build_cell(workspace, mesh_file, with_arm=ROBOT_CONFIG_BUILT)
    box = workspace.getItem("box")
    for primitive, z in ((Sphere(radius=0.05), 0.4), (Cylinder(radius=0.02, height=0.3), 0.5),
                         (Capsule(radius=0.03, height=0.2), 0.6)):
        box.addObstacle(obstacle=Obstacle(primitive=primitive, pose=pose(0, 0.01, z, 0.1, 0, 0)))
    box.addSurface(surface=Surface(mesh=Mesh(filename=mesh_file, scale=0.5), pose=pose(0, 0, 0.2, 0, 0.3, 0),
                                   material=Material(name="steel", base_rgb=[0.5, 0.5, 0.6], metallic_coefficient=0.9,
                                                     transparency=0.25)))
    box.setInertia(Inertia(center=[0.0, 0.1, 0.2], mass=3.5, moments=Moments(xx=0.2, yy=0.3, zz=0.4, xy=0.01)))
    box.addTaskRegion(task_region=TaskRegion(workspace=workspace, name="box/place", pose=pose(0.1, 0, 0.3, 0, 0, 0),
                                             lower=pose(-0.05, 0, 0, 0, 0, 0), upper=pose(0.05, 0, 0, 0, 0, 0)))
    TaskRegion(workspace=workspace, name="shelf", pose=pose(0.3, -0.6, 1.1, 0, 0, 0.2))
    if ROBOT_CONFIG_BUILT:
        panda = robot_module.FrankaPandaRobot(workspace=workspace, name="panda")
        panda.setEffector(effector=FrankaHand(workspace=workspace, name="panda hand"))
        panda.addToolFrame(tool_frame=ToolFrame(workspace=workspace, name="fingers", pose=pose(0, 0, 0.1, 0, 0, 0)))
        panda.setBasePose(pose(1.2, 0.4, 0.8, 0, 0, -1.0))
        panda.setPositions([0.1, -0.3, 0.2, -2.0, 0.1, 1.8, 0.7])
        for name, x in (("ur3e", -0.6), ("ur10e", 2.0)):
            arm = getattr(robot_module, name.upper()[:2] + name[2:] + "Robot")(workspace=workspace, name=name)
            arm.setBasePose(pose(x, 1.0, 0.0, 0, 0, 0.5))
            arm.setPositions([0.3, -1.0, 0.8, -0.2, 0.4, 0.1])


def every_variable_kind(project):
    MotionLimits(project, "slow", joint_velocity=[0.5] * 6, joint_acceleration=[1.0] * 6,
                 tool_velocity=[0.1, 0.1, 0.1, 0.5, 0.5, 0.5], tool_acceleration=[0.2] * 6)
    JointPositionTarget(project, "home", joint_positions=Uniform(lower=[0.0] * 6, upper=[0.1] * 6))
    JointPositionTarget(project, "fixed", joint_positions=Deterministic(value=[0.2, -1.0, 1.0, 0.0, 0.5, 0.0]),
                        wrap_rotations=False)
    JointPositionTarget(project, "noisy", joint_positions=Gaussian(mean=[0.1] * 6, variance=[0.01] * 6))
    TaskRegionTarget(project, "grasp",
                     pose_generator=PoseGenerator(project, name="above", task_region="box/grasp", sample=False,
                                                  offset_pose=pose(0, 0, 0.1, 0, 0, 0.3)),
                     seed_joint_positions=Gaussian(mean=[0.0] * 6, variance=[0.05] * 6), wrap_rotations=False)
    MixtureTarget(project, "either", target_generators=["home", "grasp"], weights=[0.3, 0.7])


def every_behavior_kind(project):
    """Two programs: a repeat of a sequence of every step (each set off its defaults) around a sleep,
    and a repeat with no child."""
    steps = [
        SleepRoutine(project, "pause", duration_s=0.25),
        InitializePerception(project, "perception on"),
        ShutdownPerception(project, "perception off"),
        CalibrateCameraFromMarkers(project, "calibrate", camera="d435i", markers=["tag"]),
        RecordImages(project, "record"),
        PerspectiveCropImage(project, "crop", camera="d435i", source_id="rgb", task_region="box/grasp",
                             top_left_corner=Corner.NEGX_NEGY_NEGZ, top_right_corner=Corner.POSX_POSY_NEGZ,
                             bot_right_corner=Corner.NEGX_POSY_POSZ, bot_left_corner=Corner.POSX_NEGY_NEGZ,
                             width=320, height=240),
        GotoTargetPositions(project, "go", robot="arm", tool="tcp", disable_collision_checking=True,
                            interpolation=InterpolationType.TOOL,
                            ranking=RankingStrategy.MINIMUM_TOOL_ORIENTATION_CHANGE, num_proposals=40,
                            motion_limits="slow",
                            termination=TerminationCriteria("Go", 2.0, 0.4, 0.3, 0.02, 0.25),
                            target_generators=["home", "grasp", "either"]),
        ScrewAlongLastAxis(project, "screw", robot="arm", tool="tcp", displacement=0.01, num_rotations=2.5,
                           clockwise=True, motion_limits="slow", termination=TerminationCriteria(timeout_window_s=4.0)),
        GenerateTargetPoses(project, "propose", robot="arm", tool="tcp", num_proposals=17, target_generator="grasp"),
        InitializeController(project, "controller on", robot="arm", tool="flange"),
        ShutdownController(project, "controller off"),
        OpenGripper(project, "open", effector="robotiq"),
        CloseGripper(project, "close", effector="hand"),
        SetEffectorPositions(project, "set fingers", effector="robotiq", positions=[0.02]),
        AlignItemToTool(project, "align", item="box", robot="arm", tool="tcp"),
        AttachItemToTool(project, "attach", item="box", robot="arm"),
        DetachItemFromTool(project, "detach", item="box", robot="arm"),
        StartRecordingData(project, "start recording", description="run 7"),
        StopRecordingData(project, "stop recording"),
    ]
    sequence = SequenceRoutine(project, "steps", allow_failure=True)
    for step in steps:
        sequence.addBehavior(step)
    main = RepeatRoutine(project, "main", repetitions=4, allow_failure=True)
    main.setBehavior(sequence)
    project.addProgram(main)
    project.addProgram(RepeatRoutine(project, "empty", repetitions=2))
    return {type(b) for b in project.behaviors().values()}


def test_a_project_of_every_kind_saves_the_same_file_after_a_load(mesh_file, tmp_path, caplog):
    project = Project()
    every_cell_kind(project.workspace(), mesh_file)
    every_variable_kind(project)
    kinds = every_behavior_kind(project)
    assert len(kinds) == 21  # every kind of the behaviour message
    first, second = str(tmp_path / f"first{EXT}"), str(tmp_path / f"second{EXT}")
    project.save(first)
    copy = Project()
    with caplog.at_level(logging.WARNING):
        copy.load(first)
    copy.save(second)
    with open(first) as a, open(second) as b:
        assert a.read() == b.read()
    assert copy._getSnapshot() == project._getSnapshot()
    assert {type(b) for b in copy.behaviors().values()} == kinds
    # The repeat without a child is read back without one; the factory says so, nothing else does.
    assert [r.getMessage() for r in caplog.records] == ["Unknown behavior: ''"]
    if ROBOT_CONFIG_BUILT:
        for name in project.workspace().getRobots():
            np.testing.assert_allclose(copy.workspace().getRobot(name).getPositions(),
                                       project.workspace().getRobot(name).getPositions(), atol=1e-12)


@pytest.mark.parametrize("program", ["main", "empty"])
def test_each_program_of_every_kind_round_trips_alone(program):
    project = Project()
    every_behavior_kind(project)
    config = Behavior._getConfig(project.programs()[program])
    assert Behavior._getConfig(Behavior._CreateFromConfig(Project(), config, program)) == config
