"""The run loop's own cost per tick, against the same loop written in Python.

Overhead per tick = (time of a run of N ticks - time of N bare root ticks) / N, with LOOP_RATE_S = 0,
so neither the tree's work nor any sleep is counted. Then the ticks per second of a whole program:
pick and place with the motion and gripper steps, LOOP_RATE_S = 0 (the motion runs on the wall clock).

Run: bash scripts/with_display.sh .venv/bin/python bench/simulator_overhead.py
"""
import logging
import os
import sys
import time

import numpy as np

from draxen.api import common_pb2

from halvorn import behavior
from halvorn.behavior import Behavior, RepeatRoutine, SequenceRoutine
from halvorn.project import Project
from halvorn.simulator import Simulator

TICKS = 200_000


class PySimulator:
    """The loop in Python, step for step as the C++ one."""
    LOOP_RATE_S = 0.05

    def __init__(self, project, viewer=None):
        self._project, self._viewer = project, viewer

    def runProgram(self, name):
        if not self._init(name=name):
            return False
        while self._step():
            pass
        return self._exit()

    def _init(self, name):
        if name not in self._project.programs():
            logging.error(f"Program '{name}' not found")
            return False
        self.root = self._project.programs()[name]
        self.name = name
        logging.info(f"Starting program '{name}'")
        return True

    def _step(self):
        tic = time.time()
        self.status = common_pb2.Status()
        try:
            self.status = self.root._tick()
            if self._viewer:
                self._viewer.render()
            if self.status.code == common_pb2.FAILURE:
                return False
            if self.status.code == common_pb2.SUCCESS:
                self.status.message = f"Completed '{self.name}'"
                return False
        except Exception as e:
            self.status.code = common_pb2.FAILURE
            self.status.message = f"Exception: {e}"
            logging.error(self.status.message)
            return False
        et = time.time() - tic
        if et < self.LOOP_RATE_S:
            time.sleep(min(self.LOOP_RATE_S - et, self.LOOP_RATE_S))
        return True

    def _exit(self):
        logging.info(f"Stopping program '{self.name}'")
        return self.status.code != common_pb2.FAILURE


class Countdown(Behavior):
    """RUNNING for n - 1 ticks, then SUCCESS; restarts itself."""

    def __init__(self, project, name, n):
        super().__init__(project=project, name=name)
        self.n, self.left = n, n
        self.running = common_pb2.Status(code=common_pb2.RUNNING)

    def _tick(self):
        self.left -= 1
        if self.left:
            return self.running
        self.left = self.n
        return common_pb2.Status(code=common_pb2.SUCCESS)


class Viewer:
    def render(self):
        pass


def best_of(runs, f):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def overhead(cls, viewer):
    project = Project()
    root = Countdown(project, "main", TICKS)
    project.addProgram(root)
    sim = cls(project, viewer)
    sim.LOOP_RATE_S = 0.0

    def bare():
        tick = root._tick
        for _ in range(TICKS):
            tick()

    run = best_of(5, lambda: sim.runProgram("main"))
    base = best_of(5, bare)
    return (run - base) / TICKS


def whole_program():
    """Pick and place, 10 times: to a task-region target over a box (solved), close the gripper, to a
    joint target, open it; the cell of bench/goto_vs_numpy.py, its joints
    moving at the fastest joint velocity the limits allow."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from goto_vs_numpy import make_cell
    project, _, names = make_cell()
    velocity = project.variables().getMotionLimit("limits").getProperty("Joint Velocity")
    velocity(np.array([float(np.min(velocity.max))]))  # as fast as the limits allow
    main = SequenceRoutine(project, "main")
    repeat = RepeatRoutine(project, "repeat", repetitions=10)
    inner = SequenceRoutine(project, "pick and place")
    inner.addBehavior(behavior.GotoTargetPositions(project, "to the pick", "ur", "tcp", motion_limits="limits",
                                                   target_generators=["pick0"]))
    inner.addBehavior(behavior.CloseGripper(project, "grasp", "gripper"))
    inner.addBehavior(behavior.GotoTargetPositions(project, "to the place", "ur", "tcp", motion_limits="limits",
                                                   target_generators=["joint0"]))
    inner.addBehavior(behavior.OpenGripper(project, "release", "gripper"))
    repeat.setBehavior(inner)
    main.addBehavior(repeat)
    project.addProgram(main)
    return project, "pick and place, 10 repetitions"


class Counter:
    def __init__(self):
        self.renders = 0

    def render(self):
        self.renders += 1


def ticks_per_second(cls, project):
    counter = Counter()  # renders equal ticks
    sim = cls(project, counter)
    sim.LOOP_RATE_S = 0.0
    t = time.perf_counter()
    if not sim.runProgram("main"):
        raise SystemExit(sim.status.message)
    return counter.renders / (time.perf_counter() - t), counter.renders


def main():
    logging.disable(logging.INFO)
    print(f"per-tick overhead, LOOP_RATE_S = 0, {TICKS} ticks of a trivial root (best of 5):")
    for viewer in (None, Viewer()):
        c = overhead(Simulator, viewer) * 1e6
        p = overhead(PySimulator, viewer) * 1e6
        label = "with a viewer" if viewer else "no viewer    "
        print(f"  {label}: C++ loop {c:6.2f} us   Python loop {p:6.2f} us   "
              f"({c / 50000 * 100:.4f} % of the 50 ms period)")
    project, what = whole_program()
    for cls in (Simulator, PySimulator):
        rate, ticks = ticks_per_second(cls, project)
        print(f"  whole program ({what}), {cls.__name__}: {rate:,.0f} ticks/s over {ticks} ticks")


if __name__ == "__main__":
    main()
