"""The solver's answers and the robot's Jacobians on a fixed set of targets, against the numbers
recorded in recorded_answers.json: a faster evaluation must not move them beyond rounding.

Run this file as a script to record the numbers again (only after a change meant to move them)."""
import json
import os

import numpy as np
import pytest
from helpers.arms import make_arm, tool_down_positions

from halvorn.ik import InverseKinematics
from halvorn.pose import Pose

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorded_answers.json")
ARM_PATHS = [("ur5e", "preset"), ("panda", "preset"), ("ur5e", "robot subclass")]
TOLERANCE = 1e-12


def cases(robot, count, rng):
    """(target vector, seed) pairs: a quarter of the UR5e's tool-down, the rest anywhere."""
    tool = robot.getToolFrame("tcp")
    n = robot.getNumDofs()
    start = robot.getPositions()
    out = []
    for k in range(count):
        q = tool_down_positions(rng) if n == 6 and k % 4 == 0 else rng.uniform(-np.pi, np.pi, n)
        robot.setPositions(q)
        out.append((tool.getToolPose().toVector().tolist(), (q + 0.1).tolist()))
    robot.setPositions(start)
    return out


def answers(robot, targets):
    solver = InverseKinematics(robot=robot, tool="tcp")
    solved = [solver.solve(Pose.CreateFromVector(target), seed).tolist() for target, seed in targets]
    jacobians = []
    for _, seed in targets[:4]:
        robot.setPositions(seed)
        jacobians.append(robot._getJacobian("tcp").tolist())
    return solved, jacobians


def record(make_cell):
    out = {}
    for arm, path in ARM_PATHS:
        robot = make_arm(make_cell(), arm, path)
        targets = cases(robot, 16, np.random.default_rng(28))
        solved, jacobians = answers(robot, targets)
        out[f"{arm}/{path}"] = {"targets": targets, "solved": solved, "jacobians": jacobians}
    with open(FIXTURE, "w") as f:
        json.dump(out, f, indent=1)


@pytest.mark.parametrize("arm, path", ARM_PATHS)
def test_solves_and_jacobians_match_the_recorded_numbers(cell, arm, path):
    with open(FIXTURE) as f:
        recorded = json.load(f)[f"{arm}/{path}"]
    robot = make_arm(cell, arm, path)
    solved, jacobians = answers(robot, recorded["targets"])
    np.testing.assert_allclose(solved, recorded["solved"], rtol=0, atol=TOLERANCE)
    np.testing.assert_allclose(jacobians, recorded["jacobians"], rtol=0, atol=TOLERANCE)


if __name__ == "__main__":
    from halvorn.workspace import Workspace

    record(Workspace)
