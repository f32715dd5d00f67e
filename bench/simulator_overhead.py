"""The run loop's own cost per tick, against the same loop written in Python.

Overhead per tick = (time of a run of N ticks - time of N bare root ticks) / N, with LOOP_RATE_S = 0,
so neither the tree's work nor any sleep is counted. Then the ticks per second of a whole program
(pick and place when the motion and gripper steps exist, else routines around emulated steps).

Run: bash scripts/with_display.sh .venv/bin/python bench/simulator_overhead.py
"""
import logging
import time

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
    project = Project()
    main = SequenceRoutine(project, "main")
    if hasattr(behavior, "GotoTargetPositions"):
        raise SystemExit("pick and place: build it here once the motion steps exist")
    repeat = RepeatRoutine(project, "repeat", repetitions=2000)
    inner = SequenceRoutine(project, "inner")
    for i in range(5):
        inner.addBehavior(behavior.ShutdownController(project, f"emulated {i}"))
    repeat.setBehavior(inner)
    main.addBehavior(repeat)
    project.addProgram(main)
    return project, "routines around 5 emulated steps, 2000 repetitions"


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
