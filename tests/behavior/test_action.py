import logging

import pytest
from behavior_steps import FAILURE, RUNNING, SUCCESS, Step, codes, status, tick_codes

from halvorn.behavior import Action, SequenceRoutine


def test_a_users_step_ticked_through_a_sequence(project):
    step = Step(project, "step", [RUNNING, RUNNING, RUNNING, SUCCESS])
    sequence = SequenceRoutine(project, "main")
    sequence.addBehavior(step)
    held = step._status
    got = [sequence._tick() for _ in range(5)]
    assert codes(got) == ["RUNNING"] * 4 + ["SUCCESS"]
    assert got[0] is held
    # The starting tick hands up the step's own held status; each update's status comes up as it is.
    assert got[1:4] == step.returned[:3] and all(a is b for a, b in zip(got[1:4], step.returned))
    assert got[4] is not step.returned[3]
    assert step.calls == ["start", "update", "update", "update", "update", ("stop", step.returned[3])]
    assert step.calls[-1][1] is step.returned[3] is step._status


def test_the_starting_tick_returns_the_held_status_turned_running(project):
    step = Step(project, "step", [status(SUCCESS, "done")])
    held = step._status
    assert held.code == SUCCESS and held.message == ""
    first = step._tick()
    assert first is held and first.code == RUNNING and step.calls == ["start"]
    finished = step._tick()
    assert finished is step._status and finished.code == SUCCESS
    step.script.append(SUCCESS)
    again = step._tick()
    # The finished run's status object becomes the new run's, message and all.
    assert again is finished and finished.code == RUNNING and finished.message == "done"


def test_default_hooks_emulate_and_succeed_on_the_second_tick(project, caplog):
    action = Action(project, "emulated")
    with caplog.at_level(logging.INFO):
        assert tick_codes(action, 4) == ["RUNNING", "SUCCESS", "RUNNING", "SUCCESS"]
    assert [r.getMessage() for r in caplog.records] == ["Emulating behavior 'emulated'"] * 2


def test_a_failing_run_stops_once(project):
    step = Step(project, "step", [RUNNING, RUNNING, RUNNING, status(FAILURE, "bad")])
    got = [step._tick() for _ in range(5)]
    assert codes(got) == ["RUNNING"] * 4 + ["FAILURE"]
    assert [c for c in step.calls if c[0] == "stop"] == [("stop", got[4])]
    assert got[4].message == "bad"


@pytest.mark.parametrize("hook, next_calls", [
    ("_onStart", ["start"]),    # never started: the next tick starts again
    ("_onUpdate", ["start"]),   # the run failed: the next tick starts afresh
    ("_onStop", ["start"]),     # the run ended: the next tick starts a new one
])
def test_an_error_in_a_hook_passes_up(project, hook, next_calls):
    class Faulty(Step):
        pass

    def broken(self, *args, **kwargs):
        self.calls.append("broken")
        raise RuntimeError("hook")

    setattr(Faulty, hook, broken)
    step = Faulty(project, "step", [SUCCESS, SUCCESS])
    with pytest.raises(RuntimeError, match="hook"):
        for _ in range(3):
            step._tick()
    setattr(Faulty, hook, getattr(Step, hook))
    step.calls.clear()
    step._tick()
    assert step.calls == next_calls


def test_an_error_in_the_update_marks_the_step_failed(project):
    step = Step(project, "step", [RUNNING, ValueError("no target"), SUCCESS])
    sequence = SequenceRoutine(project, "main")
    sequence.addBehavior(step)
    sequence._tick()
    sequence._tick()
    with pytest.raises(ValueError, match="no target"):
        sequence._tick()
    assert step._status.code == FAILURE and "no target" in step._status.message
    assert sequence._count == 0
    assert sequence._tick().code == RUNNING and step.calls[-1] == "start"


def test_a_routine_ticks_a_child_through_its_own_tick(project):
    ticked = []

    class Counted(Step):
        def _tick(self):
            ticked.append(self.name())
            return super()._tick()

    sequence = SequenceRoutine(project, "main")
    sequence.addBehavior(Counted(project, "a", [SUCCESS]))
    sequence.addBehavior(Counted(project, "b", [SUCCESS]))
    assert tick_codes(sequence, 4) == ["RUNNING"] * 3 + ["SUCCESS"]
    assert ticked == ["a", "a", "b", "b"]


@pytest.mark.parametrize("returned", [None, SUCCESS, "SUCCESS", {"code": SUCCESS}])
def test_an_update_that_returns_no_status_fails_that_run_only(project, returned):
    class Careless(Step):
        def _onUpdate(self):
            if self.script[0] == "odd":
                self.script.pop(0)
                return returned
            return super()._onUpdate()

    step = Careless(project, "careless", ["odd", SUCCESS, SUCCESS])
    sequence = SequenceRoutine(project, "main")
    sequence.addBehavior(step)
    sequence._tick()
    with pytest.raises(TypeError, match="_onUpdate of 'careless' must return a common_pb2.Status"):
        sequence._tick()
    assert step._status.code == FAILURE and "careless" in step._status.message
    assert [c for c in step.calls if c[0] == "stop"] == []
    # The next run starts afresh and finishes; so does every later one.
    assert tick_codes(sequence, 4) == ["RUNNING", "SUCCESS", "RUNNING", "SUCCESS"]
