"""A whole work cell: a UR5e with a Robotiq gripper on the desk, a custom item standing in a task
region, a camera and a marker; a pick-and-place program run in the simulator, the project saved,
loaded into a new project and run again; pictures of the cell before and after.

VTK needs an X server to render: run it through scripts/demo.sh (or under xvfb-run).
"""
import os
import sys
import tempfile
import time

import numpy as np

from halvorn.behavior import (AttachItemToTool, CloseGripper, DetachItemFromTool, GotoTargetPositions,
                              OpenGripper, SequenceRoutine)
from halvorn.camera import RealsenseD435i
from halvorn.constants import HV_PROJECT_FILE_EXT
from halvorn.effector import RobotiqGripper2F85
from halvorn.fiducial import VisualMarker
from halvorn.item import CustomItem, Desk
from halvorn.pose import Pose
from halvorn.project import Project
from halvorn.robot import UR5eRobot
from halvorn.shape import Box, Obstacle
from halvorn.simulator import Simulator
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.variable import JointPositionTarget, MotionLimits, PoseGenerator, TaskRegionTarget
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import hasDisplay

DESK_TOP_M = 0.75
TOOL_DOWN = [np.pi, 0.0, 0.0]  # rotation vector: the tool's z axis points down at the desk
HOME = [0.0, -1.57, 1.57, -1.57, -1.57, 0.0]
BLOCK_HEIGHT_M = 0.06


def build_cell(project):
    """The cell's objects, all registered in the project's workspace."""
    workspace = project.workspace()
    Desk(workspace, "desk")
    robot = UR5eRobot(workspace, "ur5e")
    robot.setBasePose(Pose(position=[0.0, 0.0, DESK_TOP_M]))
    robot.setPositions(HOME)
    gripper = RobotiqGripper2F85(workspace, "gripper")
    robot.setEffector(gripper)
    robot.addToolFrame(ToolFrame(workspace, "tcp", Pose(position=[0.0, 0.0, 0.15])))

    # Task poses point the tool down at the block's top; the pick region lets the block stand
    # anywhere within 2 cm.
    top = DESK_TOP_M + BLOCK_HEIGHT_M
    TaskRegion(workspace, "pick-region", pose=Pose(position=[0.45, 0.2, top], orientation=TOOL_DOWN),
               lower=Pose(position=[-0.02, -0.02, 0.0]), upper=Pose(position=[0.02, 0.02, 0.0]))
    TaskRegion(workspace, "place-region", pose=Pose(position=[0.45, -0.25, top], orientation=TOOL_DOWN))
    block = CustomItem(workspace, "block")
    block.addObstacle(Obstacle(primitive=Box(x=0.05, y=0.05, z=BLOCK_HEIGHT_M),
                               pose=Pose(position=[0.0, 0.0, BLOCK_HEIGHT_M / 2]), name="block-box"))
    block.setBasePose(Pose(position=[0.45, 0.2, DESK_TOP_M]))
    block.showObstacles(True)  # obstacles are collision shapes, hidden unless asked for

    camera = RealsenseD435i(workspace, "camera")
    camera.setBasePose(Pose(position=[0.9, 0.0, DESK_TOP_M + 0.6], orientation=[0.0, -2.3, 0.0]))
    marker = VisualMarker(workspace, "marker", tag_id=7)
    marker.setBasePose(Pose(position=[0.3, -0.45, DESK_TOP_M + 0.001]))
    return robot, block


def build_program(project):
    """Pick the block from its region, carry it to the other region, let go, and go home."""
    MotionLimits(project, "limits", joint_velocity=[1.0], joint_acceleration=[1.0])
    JointPositionTarget(project, "home", joint_positions=list(HOME))
    seed = [0.3, -1.2, 1.6, -1.97, -1.57, 0.3]
    TaskRegionTarget(project, "pick", pose_generator=PoseGenerator(project, task_region="pick-region"),
                     seed_joint_positions=seed)
    TaskRegionTarget(project, "place", pose_generator=PoseGenerator(project, task_region="place-region"),
                     seed_joint_positions=[-0.5, -1.2, 1.6, -1.97, -1.57, -0.5])

    def goto(name, targets):
        return GotoTargetPositions(project, name, robot="ur5e", tool="tcp", motion_limits="limits",
                                   target_generators=targets)

    program = SequenceRoutine(project, "pick-and-place")
    for step in (goto("go home", ["home"]), OpenGripper(project, "open", effector="gripper"),
                 goto("go to the block", ["pick"]), CloseGripper(project, "grip", effector="gripper"),
                 AttachItemToTool(project, "take", item="block", robot="ur5e"),
                 goto("carry", ["home", "place"]),
                 DetachItemFromTool(project, "let go", item="block", robot="ur5e"),
                 OpenGripper(project, "release", effector="gripper"), goto("return", ["home"])):
        program.addBehavior(step)
    project.addProgram(program)
    return program


def run(project, viewer, label):
    started = time.time()
    ok = Simulator(project, viewer).runProgram("pick-and-place")
    block = project.workspace().getItem("block").getBasePose().position()
    print(f"{label}: {'success' if ok else 'failure'} in {time.time() - started:.1f} s, "
          f"block at {np.round(block, 3)}")
    return ok


def main(out_dir=None):
    if not hasDisplay():
        print("cell demo: no X display, nothing run (run through scripts/demo.sh)")
        return []
    out_dir = out_dir or tempfile.mkdtemp(prefix="halvorn-cell-")
    os.makedirs(out_dir, exist_ok=True)
    np.random.seed(7)
    project = Project()
    build_cell(project)
    build_program(project)
    print(project)

    # One camera for the three pictures, so they compare: aimed at the cell by the first snapshot,
    # then kept by this viewer and handed to the viewer of the loaded project.
    viewer = WorkspaceViewer(project.workspace(), 800, 600, keep_camera=True)
    pictures = [os.path.join(out_dir, name) for name in ("cell-before.png", "cell-after.png", "cell-reloaded.png")]
    viewer.snapshot(pictures[0])
    # Simulated time: the demo runs the 20 Hz loop as fast as the machine can.
    Simulator.LOOP_RATE_S = 0.0
    run(project, viewer, "first run")
    viewer.snapshot(pictures[1])

    project_file = os.path.join(out_dir, "cell" + HV_PROJECT_FILE_EXT)
    project.save(project_file)
    reloaded = Project()
    reloaded.load(project_file)
    reloaded_block = reloaded.workspace().getItem("block")
    reloaded_block.setBasePose(Pose(position=[0.45, 0.2, DESK_TOP_M]))
    reloaded_block.showObstacles(True)  # what is shown is not part of a project file
    print(f"saved and loaded {project_file}")
    reloaded_viewer = WorkspaceViewer(reloaded.workspace(), 800, 600, keep_camera=True)
    reloaded_viewer.setCamera(viewer.getCamera())
    run(reloaded, reloaded_viewer, "second run (loaded project)")
    reloaded_viewer.snapshot(pictures[2])
    for path in pictures:
        print(path)
    return pictures


if __name__ == "__main__":
    main(*sys.argv[1:])
