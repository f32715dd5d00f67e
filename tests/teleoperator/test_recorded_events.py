"""A run of interaction events against the numbers recorded in recorded_events.json: the robot's
positions after each event and the matrix of every prop in the cell after the run. A faster event
must not move them beyond rounding.

Run this file as a script to record the numbers again (only after a change meant to move them)."""
import json
import os

import numpy as np
from helpers.arms import make_arm
from teleop_moves import move_trackball
from vtkmodules.vtkRenderingCore import vtkRenderWindowInteractor

from halvorn.item import Item
from halvorn.pose import Pose
from halvorn.teleoperator import TeleoperatorInterface

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorded_events.json")
TOLERANCE = 1e-9
# Trackball moves, each followed by that many events.
DRAGS = [([0.04, -0.03, 0.02], 3), ([-0.02, 0.05, -0.01], 2)]


def elements_below(link):
    """Every visual element of the links under link (link's included), in a fixed order."""
    out, pending = [], [link]
    while pending:
        current = pending.pop(0)
        out.append(current._visual_coordinate)
        out.extend(current.getVisualElements()[1:])
        pending.extend(current.children())
    return out


def matrix(element):
    m = element._getActor().GetMatrix()
    return [m.GetElement(i, j) for i in range(3) for j in range(4)]


def run(cell):
    """(positions after each event, every prop's matrix after the last) in a cell with a carrying
    arm and a box that stands aside."""
    robot = make_arm(cell)
    robot.setPositions([0.3, -1.2, 1.5, -1.9, -1.5, 0.2])
    Item(workspace=cell, name="aside").setBasePose(Pose(position=[-0.4, 0.3, 0.1]))
    elements = elements_below(cell._getOriginLink())
    for element in elements:  # every prop made before the events move them
        element._getActor()
    t = TeleoperatorInterface()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(True)
    interactor = vtkRenderWindowInteractor()
    interactor.AddObserver("InteractionEvent", t)
    positions = []
    for offset, events in DRAGS:
        move_trackball(t, offset)
        for _ in range(events):
            interactor.InvokeEvent("InteractionEvent")
            positions.append(robot.getPositions().tolist())
    return positions, [matrix(e) for e in elements]


def test_a_run_of_events_gives_the_recorded_positions_and_props(cell):
    with open(FIXTURE) as f:
        recorded = json.load(f)
    positions, matrices = run(cell)
    np.testing.assert_allclose(positions, recorded["positions"], rtol=0, atol=TOLERANCE)
    np.testing.assert_allclose(matrices, recorded["matrices"], rtol=0, atol=TOLERANCE)


if __name__ == "__main__":
    import sys

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from halvorn.workspace import Workspace

    positions, matrices = run(Workspace())
    with open(FIXTURE, "w") as f:
        json.dump({"positions": positions, "matrices": matrices}, f)
        f.write("\n")
