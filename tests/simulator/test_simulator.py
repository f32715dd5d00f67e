import logging
import time

import pytest
from draxen.api import common_pb2

from halvorn.behavior import Action, Behavior, SequenceRoutine
from halvorn.project import Project
from halvorn.simulator import Simulator

RUNNING, SUCCESS, FAILURE = common_pb2.RUNNING, common_pb2.SUCCESS, common_pb2.FAILURE


class Scripted(Behavior):
    """Each tick returns the next scripted item (a code, a Status, or an exception to raise) and
    moves the clock on by the tick's cost."""

    def __init__(self, project, name, script, clock=None, cost=0.0):
        super().__init__(project=project, name=name)
        self.script, self.clock, self.cost, self.returned = list(script), clock, cost, []

    def _tick(self):
        if self.clock:
            self.clock.now += self.cost
        item = self.script.pop(0)
        if isinstance(item, BaseException):
            raise item
        result = item if isinstance(item, common_pb2.Status) else common_pb2.Status(code=item)
        self.returned.append(result)
        return result


class Clock:
    """Stands in for time.time and time.sleep: every read and sleep is recorded."""

    def __init__(self, now=1000.0):
        self.now, self.reads, self.sleeps = now, 0, []

    def time(self):
        self.reads += 1
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


class CountingViewer:
    def __init__(self, fail=False):
        self.renders, self.fail = 0, fail

    def render(self):
        self.renders += 1
        if self.fail:
            raise RuntimeError("no window")


@pytest.fixture
def clock(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(time, "time", clock.time)
    monkeypatch.setattr(time, "sleep", clock.sleep)
    return clock


@pytest.fixture
def project():
    return Project()


def program(project, script, name="main", **kwargs):
    root = Scripted(project, name, script, **kwargs)
    project.addProgram(root)
    return root


def messages(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records]


def test_a_default_action_runs_two_ticks_sleeps_once_and_draws_each(project, clock, caplog):
    project.addProgram(Action(project, "main"))
    viewer = CountingViewer()
    sim = Simulator(project, viewer)
    with caplog.at_level(logging.INFO):
        assert sim.runProgram("main") is True
    assert viewer.renders == 2 and clock.sleeps == [pytest.approx(0.05)]
    assert sim.status.code == SUCCESS and sim.status.message == "Completed 'main'"
    assert sim.root is project.programs()["main"] and sim.name == "main"
    assert messages(caplog) == [("INFO", "Starting program 'main'"), ("INFO", "Emulating behavior 'main'"),
                                ("INFO", "Stopping program 'main'")]


@pytest.mark.parametrize("ticks", [1, 2, 7])
def test_the_viewer_draws_after_every_tick_the_last_included(project, clock, ticks):
    root = program(project, [RUNNING] * (ticks - 1) + [SUCCESS])
    viewer = CountingViewer()
    assert Simulator(project, viewer=viewer).runProgram(name="main") is True
    assert viewer.renders == ticks and root.script == []
    assert len(clock.sleeps) == ticks - 1  # the step that ends the run does not sleep


@pytest.mark.parametrize("viewer", [None, 0, [], ""])
def test_a_viewer_that_is_false_is_not_used(project, clock, viewer):
    program(project, [RUNNING, SUCCESS])
    assert Simulator(project, viewer).runProgram("main") is True


@pytest.mark.parametrize("cost, sleeps", [
    (0.0, [0.05]),
    (0.02, [0.03]),       # the sleep fills the rest of the period
    (0.0500001, []),      # a step of the whole period or longer is followed at once by the next
    (0.3, []),
    (-5.0, [0.05]),       # the clock stepped back: never more than one period
    (-1e9, [0.05]),
])
def test_the_sleep_fills_the_period_and_never_more(project, clock, cost, sleeps):
    program(project, [RUNNING, SUCCESS], clock=clock, cost=cost)
    assert Simulator(project).runProgram("main") is True
    assert clock.sleeps == [pytest.approx(s) for s in sleeps]


@pytest.mark.parametrize("where, rate, sleeps", [
    ("instance", 0.0, []),
    ("instance", 0.2, [0.2, 0.2]),
    ("subclass", 0.5, [0.5, 0.5]),
    ("instance", -1.0, []),
])
def test_the_period_is_read_through_the_instance(project, clock, where, rate, sleeps):
    program(project, [RUNNING, RUNNING, SUCCESS])
    if where == "subclass":
        sim = type("Slow", (Simulator,), {"LOOP_RATE_S": rate})(project)
    else:
        sim = Simulator(project)
        sim.LOOP_RATE_S = rate
    assert sim.runProgram("main") is True and clock.sleeps == [pytest.approx(s) for s in sleeps]
    assert Simulator.LOOP_RATE_S == 0.05


def test_the_period_may_change_between_steps(project, clock):
    sim = Simulator(project)

    class Tuning(Scripted):
        def _tick(self):
            sim.LOOP_RATE_S = {3: 0.1, 2: 0.0}.get(len(self.script), 0.05)
            return super()._tick()

    project.addProgram(Tuning(project, "main", [RUNNING, RUNNING, RUNNING, SUCCESS]))
    assert sim.runProgram("main") and clock.sleeps == [pytest.approx(0.05), pytest.approx(0.1)]


def test_a_failing_program_keeps_its_own_status(project, clock, caplog):
    root = program(project, [RUNNING, common_pb2.Status(code=FAILURE, message="gripper jammed")])
    viewer = CountingViewer()
    sim = Simulator(project, viewer)
    with caplog.at_level(logging.INFO):
        assert sim.runProgram("main") is False
    assert sim.status is root.returned[-1] and sim.status.message == "gripper jammed"
    assert viewer.renders == 2 and len(clock.sleeps) == 1
    assert messages(caplog) == [("INFO", "Starting program 'main'"), ("INFO", "Stopping program 'main'")]


def test_a_tick_that_raises_ends_the_run_in_a_new_failure(project, clock, caplog):
    program(project, [ValueError("no such target")])
    viewer = CountingViewer()
    sim = Simulator(project, viewer)
    with caplog.at_level(logging.INFO):
        assert sim.runProgram("main") is False
    assert (sim.status.code, sim.status.message) == (FAILURE, "Exception: no such target")
    assert viewer.renders == 0 and clock.sleeps == []
    assert messages(caplog) == [("INFO", "Starting program 'main'"), ("ERROR", "Exception: no such target"),
                                ("INFO", "Stopping program 'main'")]


def test_a_failing_step_deep_in_a_program_becomes_the_runs_failure(project, clock):
    class Broken(Action):
        def _onUpdate(self):
            raise KeyError("limits")

    main = SequenceRoutine(project, "main")
    main.addBehavior(Action(project, "first"))
    main.addBehavior(Broken(project, "second"))
    project.addProgram(main)
    sim = Simulator(project)
    assert sim.runProgram("main") is False
    assert (sim.status.code, sim.status.message) == (FAILURE, "Exception: 'limits'")


@pytest.mark.parametrize("code", [RUNNING, SUCCESS, FAILURE])
def test_a_redraw_that_raises_fails_the_status_the_tick_returned(project, clock, code):
    root = program(project, [common_pb2.Status(code=code, message="tick's own")])
    sim = Simulator(project, CountingViewer(fail=True))
    assert sim.runProgram("main") is False
    assert sim.status is root.returned[0]
    assert (sim.status.code, sim.status.message) == (FAILURE, "Exception: no window")


@pytest.mark.parametrize("returned", [None, 3, "done"])
def test_a_tick_that_returns_no_status_fails_the_run(project, clock, returned):
    class Odd(Behavior):
        def _tick(self):
            return returned

    project.addProgram(Odd(project, "main"))
    sim = Simulator(project)
    assert sim.runProgram("main") is False
    assert sim.status.code == FAILURE and sim.status.message.startswith("Exception: ")


def test_a_program_that_is_not_there(project, clock, caplog):
    root = program(project, [SUCCESS, SUCCESS])
    sim = Simulator(project)
    assert sim.runProgram("main") is True
    before = (sim.root, sim.name, sim.status)
    with caplog.at_level(logging.INFO):
        assert sim.runProgram("other") is False
        assert sim._init(name=7) is False
    assert messages(caplog) == [("ERROR", "Program 'other' not found"), ("ERROR", "Program '7' not found")]
    assert (sim.root, sim.name, sim.status) == before and before[2].message == "Completed 'main'"
    assert root.script == [SUCCESS]  # nothing ticked


def test_a_new_simulator_has_no_run_yet(project):
    sim = Simulator(project)
    assert sim._project is project and sim._viewer is None
    for attribute in ("root", "name", "status"):
        assert not hasattr(sim, attribute)
    assert Simulator(project=project).runProgram("main") is False


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)])
def test_errors_that_are_not_exceptions_pass_out_without_the_stop_line(project, clock, caplog, error):
    program(project, [RUNNING, error])
    with caplog.at_level(logging.INFO), pytest.raises(type(error)):
        Simulator(project).runProgram("main")
    assert messages(caplog) == [("INFO", "Starting program 'main'")]


def test_a_clock_that_fails_passes_out(project, monkeypatch):
    program(project, [SUCCESS])

    def broken():
        raise OSError("clock gone")

    monkeypatch.setattr(time, "time", broken)
    with pytest.raises(OSError, match="clock gone"):
        Simulator(project).runProgram("main")


def test_a_second_run_continues_from_the_first(project, clock):
    action = Action(project, "main")
    project.addProgram(action)
    sim = Simulator(project)
    assert sim.runProgram("main") and sim.runProgram("main")
    assert len(clock.sleeps) == 2 and sim.status.message == "Completed 'main'"


def test_the_loop_goes_through_overrides(project, clock):
    program(project, [RUNNING, RUNNING, SUCCESS])
    calls = []

    class Traced(Simulator):
        def _init(self, name):
            calls.append(("init", name))
            return super()._init(name)

        def _step(self):
            calls.append("step")
            return super()._step()

        def _exit(self):
            calls.append("exit")
            return "yes"

    sim = Traced(project)
    assert sim.runProgram("main") == "yes"  # whatever _exit answers
    assert calls == [("init", "main"), "step", "step", "step", "exit"]


def test_a_step_replaced_on_the_instance_is_the_one_run(project, clock):
    program(project, [SUCCESS])
    sim = Simulator(project)
    sim.status = common_pb2.Status(code=SUCCESS)
    answers = iter([1, "again", 0])
    sim._step = lambda: next(answers)
    assert sim.runProgram("main") is True and next(answers, "done") == "done"
