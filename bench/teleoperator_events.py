"""Interaction events per second through the teleoperator: a UR5e with a gripper and a box, one
solver iteration per event, the robot moved and every visual placed. The teleoperator (a VTK
command made in C++, called by VTK without Python) against the same callback written in Python
with the numpy solver, registered as a plain Python observer.

Run: .venv/bin/python bench/teleoperator_events.py [events, default 5000]
"""
import logging
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "ik"))

from numpy_ik import NumpyInverseKinematics  # noqa: E402
from vtkmodules.vtkRenderingCore import vtkRenderWindowInteractor  # noqa: E402

from halvorn.dynamics import _Chain  # noqa: E402
from halvorn.effector import RobotiqGripper2F85  # noqa: E402
from halvorn.item import Item  # noqa: E402
from halvorn.pose import Pose  # noqa: E402
from halvorn.robot import UR5eRobot  # noqa: E402
from halvorn.teleoperator import TeleoperatorInterface  # noqa: E402
from halvorn.tool import ToolFrame  # noqa: E402
from halvorn.workspace import Workspace  # noqa: E402

START = [0.3, -1.2, 1.5, -1.9, -1.5, 0.2]


def cell():
    workspace = Workspace()
    robot = UR5eRobot(workspace=workspace, name="arm")
    robot.addToolFrame(ToolFrame(workspace, "tcp", Pose(position=[0.0, 0.0, 0.15])))
    robot.setEffector(RobotiqGripper2F85(workspace, "gripper"))
    box = Item(workspace=workspace, name="box")
    robot._attachGraspedItem(box)
    robot.setPositions(START)
    return workspace, robot


def offset(pose):
    vector = pose.toVector()
    vector[:3] += [0.05, -0.03, 0.02]
    return Pose.CreateFromVector(vector)


def python_callback(workspace, robot, trackball):
    solver = NumpyInverseKinematics(robot, "tcp", max_iter=1, gain=0.5)

    def callback(caller, event):
        try:
            robot.setPositions(positions=solver.solve(trackball.getPose()))
            _Chain._updateVisualElementsRecursive(link=workspace._getOriginLink(), base_pose=Pose())
        except Exception:  # noqa: BLE001  (an event never fails)
            logging.warning("Kinematics are singular, try moving the tool")

    return callback


def per_event_us(observer, robot, trackball, events):
    interactor = vtkRenderWindowInteractor()
    interactor.AddObserver("InteractionEvent", observer)
    best = float("inf")
    for _ in range(3):
        robot.setPositions(START)
        trackball.setPose(pose=offset(robot.getToolFrame("tcp").getToolPose()))
        start = time.perf_counter()
        for _ in range(events):
            interactor.InvokeEvent("InteractionEvent")
        best = min(best, (time.perf_counter() - start) / events * 1e6)
    return best


def main():
    events = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    logging.getLogger().setLevel(logging.WARNING)
    workspace, robot = cell()
    teleoperator = TeleoperatorInterface()
    teleoperator.setWorkspace(workspace)
    teleoperator.setRobotAndToolFrame("arm", "tcp")
    teleoperator.setActive(True)
    trackball = teleoperator._getTrackball()
    ours = per_event_us(teleoperator, robot, trackball, events)
    python = per_event_us(python_callback(workspace, robot, trackball), robot, trackball, events)
    print(f"{events} events, best of 3 runs")
    print(f"teleoperator (C++ command): {ours:8.2f} us/event  {1e6 / ours:9.0f} events/s")
    print(f"Python + numpy callback:    {python:8.2f} us/event  {1e6 / python:9.0f} events/s  ({python / ours:.1f}x)")


if __name__ == "__main__":
    main()
