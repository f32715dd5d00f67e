"""GotoTargetPositions ticked directly, against the same step written in Python with numpy.

A UR5e with a Robotiq gripper and the tool frame "tcp" goes through 40 targets: 20 task-region
targets (a region sampled within 2 cm around reachable tool poses) alternating with 20 joint
targets. The wall clock is the loop's: each tick moves it on by the simulator's period (50 ms), so
every segment takes its true number of ticks without sleeping. Reported per implementation:
the time of an interpolation tick (the tick, the robot's setPositions included), the robot's
setPositions alone, the difference (the step's own cost), and the time of an update that advances
to a task-region target (dominated by the solve) and to a joint target.

Run: .venv/bin/python bench/goto_vs_numpy.py [rounds, default 3]
"""
import os
import statistics
import sys
import time

import numpy as np
from draxen.api import common_pb2

from halvorn import constants
from halvorn.behavior import Action, GotoTargetPositions
from halvorn.effector import RobotiqGripper2F85
from halvorn.pose import Pose
from halvorn.project import Project
from halvorn.robot import Robot
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.variable import JointPositionTarget, MotionLimits, PoseGenerator, TaskRegionTarget

PERIOD_S = 0.05
HOME = np.array([0.3, -1.2, 1.4, -1.6, -1.5, 0.2])


class NumpyGoto(Action):
    """The same step in Python: numpy arithmetic, the same solver."""

    def __init__(self, project, name, robot, tool, motion_limits, target_generators):
        super().__init__(project=project, name=name)
        self.robot_name, self.tool, self.limits_name, self.names = robot, tool, motion_limits, target_generators

    def _onStart(self):
        from halvorn.ik import InverseKinematics
        self._ws_robot = self._project.workspace().getRobot(self.robot_name)
        self._init_position = self._ws_robot.getPositions()
        self._target_position = np.array(self._init_position)
        self._target_index, self._tic, self._duration_s = -1, time.time(), 0
        self._ik = InverseKinematics(robot=self._ws_robot, tool=self.tool)
        self._limits = self._project.variables().getMotionLimit(name=self.limits_name)

    def _onUpdate(self):
        elapsed = time.time() - self._tic
        if self._duration_s > 0:
            alpha = min(elapsed / self._duration_s, 1)
            self._ws_robot.setPositions(alpha * self._target_position + (1 - alpha) * self._init_position)
        if elapsed > self._duration_s or self._target_index == -1:
            self._target_index += 1
            if self._target_index >= len(self.names):
                return common_pb2.Status(code=common_pb2.SUCCESS)
            target = self._project.variables().getTargetGenerator(name=self.names[self._target_index])
            self._init_position = np.array(self._target_position)
            if type(target) is JointPositionTarget:
                self._target_position = target._joint_positions().sample()
            elif type(target) is TaskRegionTarget:
                pose = target._pose_generator()._samplePose(workspace=self._project.workspace())
                self._target_position = self._ik.solve(target=pose,
                                                       seed_positions=target._seed_joint_positions().sample())
            else:
                raise RuntimeError(f"Unsupported target '{type(target)}'")
            self._duration_s = np.max(np.abs(self._target_position - self._init_position)
                                      / self._limits._joint_velocity())
            self._tic = time.time()
        return common_pb2.Status(code=common_pb2.RUNNING)


def make_cell():
    project = Project()
    ws = project.workspace()
    robot = Robot(workspace=ws, name="ur", file=os.path.join(constants.RESOURCE_PATH, "ur_description/ur5e/ur5e.zdf"),
                  num_dof=6, interface_link="ee_link")
    robot.addToolFrame(ToolFrame(ws, "tcp", Pose(position=[0.0, 0.0, 0.15])))
    robot.setEffector(RobotiqGripper2F85(ws, "gripper"))
    MotionLimits(project, "limits", joint_velocity=[1.0], joint_acceleration=[1.0])
    rng = np.random.default_rng(7)
    names = []
    for i in range(20):
        q = HOME + rng.uniform(-0.4, 0.4, 6)
        robot.setPositions(q)
        TaskRegion(ws, f"region{i}", pose=robot.getToolFrame("tcp").getToolPose(),
                   lower=Pose(position=[-0.02] * 3), upper=Pose(position=[0.02] * 3))
        TaskRegionTarget(project, f"pick{i}", PoseGenerator(project, task_region=f"region{i}"))
        JointPositionTarget(project, f"joint{i}", HOME + rng.uniform(-0.4, 0.4, 6))
        names += [f"pick{i}", f"joint{i}"]
    robot.setPositions(HOME)
    return project, robot, names


def ticks_on_a_simulated_clock(step, names):
    """Ticks step to its end on a clock that moves one period per tick, timing each tick. Yields
    (kind, seconds, target name) per tick: kind "interpolation", "advance task" or "advance joint"."""
    real_time = time.time
    now = [0.0]
    time.time = lambda: now[0]
    try:
        step._tick()
        while True:
            now[0] += PERIOD_S
            index = getattr(step, "_target_index", -1)
            t0 = time.perf_counter()
            status = step._tick()
            elapsed = time.perf_counter() - t0
            if status.code != common_pb2.RUNNING:
                return
            name = names[step._target_index]
            if step._target_index == index:
                yield "interpolation", elapsed, name
            else:
                yield "advance task" if name.startswith("pick") else "advance joint", elapsed, name
    finally:
        time.time = real_time


def time_writes(robot, writes, count=2000):
    """Appends the seconds of count robot writes of its own positions."""
    q = robot.getPositions().copy()
    for _ in range(count):
        t0 = time.perf_counter()
        robot.setPositions(q)
        writes.append(time.perf_counter() - t0)


def run(cls, rounds):
    interpolation, advance_task, advance_joint, writes = [], [], [], []
    by_kind = {"interpolation": interpolation, "advance task": advance_task, "advance joint": advance_joint}
    for _ in range(rounds):
        project, robot, names = make_cell()
        step = cls(project, "goto", "ur", "tcp", motion_limits="limits", target_generators=names)
        for kind, elapsed, _ in ticks_on_a_simulated_clock(step, names):
            by_kind[kind].append(elapsed)
        time_writes(robot, writes)
    return interpolation, advance_task, advance_joint, writes


def us(values):
    return statistics.median(values) * 1e6


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    for label, cls in (("halvorn GotoTargetPositions", GotoTargetPositions), ("Python + numpy", NumpyGoto)):
        interpolation, task, joint, writes = run(cls, rounds)
        print(f"{label}: {len(interpolation)} interpolation ticks, {1 / statistics.median(interpolation):.0f} "
              f"ticks/s, median {us(interpolation):.1f} us (setPositions alone {us(writes):.1f} us, the step's "
              f"own {us(interpolation) - us(writes):.1f} us = {100 * (us(interpolation) - us(writes)) / 50000:.3f} % "
              f"of the period); advance to a task-region target median {us(task):.1f} us, to a joint target "
              f"{us(joint):.1f} us")


if __name__ == "__main__":
    main()
