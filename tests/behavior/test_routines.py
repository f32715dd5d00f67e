import logging
import time

import pytest
from behavior_steps import FAILURE, RUNNING, SUCCESS, Instant, Step, codes, status, tick_codes
from draxen.api import common_pb2, execution_pb2

from halvorn import behavior
from halvorn.behavior import Action, RepeatRoutine, SequenceRoutine, SleepRoutine


def sequence_of(project, children, allow_failure=False):
    sequence = SequenceRoutine(project, "seq", allow_failure=allow_failure)
    for child in children:
        sequence.addBehavior(child)
    return sequence


def repeat_of(project, child, repetitions, allow_failure=False):
    repeat = RepeatRoutine(project, "rep", repetitions=repetitions, allow_failure=allow_failure)
    repeat.setBehavior(child)
    return repeat


def info_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]


# --- sequence ------------------------------------------------------------------------------------

def test_a_sequence_of_one_instant_child_ends_on_its_first_tick(project):
    sequence = sequence_of(project, [Instant(project, "a", [SUCCESS])])
    assert sequence._tick().code == SUCCESS and sequence._count == 0


def test_an_empty_sequence_cannot_tick(project):
    with pytest.raises(IndexError):
        SequenceRoutine(project, "seq")._tick()


def test_three_actions_take_six_ticks(project):
    sequence = sequence_of(project, [Action(project, n) for n in "abc"])
    assert tick_codes(sequence, 6) == ["RUNNING"] * 5 + ["SUCCESS"]


def test_a_failure_not_allowed_ends_the_pass_and_starts_over(project):
    failure = status(FAILURE, "first failed")
    first, second = Instant(project, "a", [failure, SUCCESS]), Instant(project, "b", [])
    sequence = sequence_of(project, [first, second])
    assert sequence._tick() is failure
    assert second.ticks == 0 and sequence._count == 0
    assert sequence._tick().code == RUNNING and first.ticks == 2


def test_allowed_failures_carry_the_latest_message_and_are_forgotten_next_pass(project):
    children = [Instant(project, "a", [status(FAILURE, "a failed"), SUCCESS]),
                Instant(project, "b", [status(FAILURE, "b failed"), SUCCESS]),
                Instant(project, "c", [SUCCESS, SUCCESS])]
    sequence = sequence_of(project, children, allow_failure=True)
    got = [sequence._tick() for _ in range(3)]
    assert codes(got) == ["RUNNING", "RUNNING", "FAILURE"] and got[2].message == "b failed"
    assert [c.ticks for c in children] == [1, 1, 1]
    got = [sequence._tick() for _ in range(3)]
    assert codes(got) == ["RUNNING", "RUNNING", "SUCCESS"] and got[2].message == ""


def test_a_running_child_status_is_handed_up_itself(project):
    running = status(RUNNING, "busy")
    sequence = sequence_of(project, [Instant(project, "a", [running])])
    assert sequence._tick() is running


def test_any_other_code_counts_as_finished(project):
    sequence = sequence_of(project, [Instant(project, "a", [common_pb2.Status()]), Instant(project, "b", [SUCCESS])])
    assert codes([sequence._tick(), sequence._tick()]) == ["RUNNING", "SUCCESS"]


def test_an_error_in_a_child_leaves_the_sequence_where_it_was(project):
    child = Step(project, "a", [RuntimeError("boom"), SUCCESS])
    sequence = sequence_of(project, [Instant(project, "first", [SUCCESS]), child])
    sequence._tick()
    sequence._tick()
    with pytest.raises(RuntimeError, match="boom"):
        sequence._tick()
    assert sequence._count == 1


def test_a_child_appended_during_a_pass_runs_in_it(project):
    sequence = sequence_of(project, [Step(project, "a", [SUCCESS])])
    assert sequence._tick().code == RUNNING
    sequence.addBehavior(Instant(project, "late", [SUCCESS]))
    assert codes([sequence._tick(), sequence._tick()]) == ["RUNNING", "SUCCESS"]


# --- repeat --------------------------------------------------------------------------------------

def test_repeat_logs_each_iteration_that_starts_next(project, caplog):
    repeat = repeat_of(project, Action(project, "a"), 3)
    with caplog.at_level(logging.INFO):
        got = []
        for tick in range(6):
            got.append(common_pb2.StatusCode.Name(repeat._tick().code))
            if tick in (1, 3):
                assert info_lines(caplog)[-1] == f"Starting repeat 'rep' iteration {tick // 2 + 2}/3"
    assert got == ["RUNNING"] * 5 + ["SUCCESS"]
    starts = [line for line in info_lines(caplog) if line.startswith("Starting")]
    assert starts == ["Starting repeat 'rep' iteration 2/3", "Starting repeat 'rep' iteration 3/3"]


def test_one_repetition_ends_with_the_child_and_logs_nothing(project, caplog):
    repeat = repeat_of(project, Instant(project, "a", [SUCCESS]), 1)
    with caplog.at_level(logging.INFO):
        assert repeat._tick().code == SUCCESS
    assert info_lines(caplog) == []


@pytest.mark.parametrize("children", [0, 2])
def test_repeat_needs_exactly_one_child(project, children):
    repeat = RepeatRoutine(project, "rep")
    for i in range(children):
        repeat.setBehavior(Instant(project, f"c{i}", [SUCCESS]))
    with pytest.raises(AssertionError) as raised:
        repeat._tick()
    assert str(raised.value) == "" and repeat._count == 0


def test_set_behavior_ignores_none(project):
    repeat = RepeatRoutine(project, "rep")
    repeat.setBehavior(None)
    assert repeat._behaviors() == []


def test_allowed_failed_iterations_are_counted_and_forgotten_next_pass(project, caplog):
    child = Instant(project, "a", [status(FAILURE, "iteration 1"), SUCCESS, SUCCESS, SUCCESS])
    repeat = repeat_of(project, child, 2, allow_failure=True)
    with caplog.at_level(logging.INFO):
        first = repeat._tick()
    assert first.code == RUNNING and info_lines(caplog) == ["Starting repeat 'rep' iteration 2/2"]
    last = repeat._tick()
    assert last.code == FAILURE and last.message == "iteration 1"
    assert codes([repeat._tick(), repeat._tick()]) == ["RUNNING", "SUCCESS"]


def test_a_failure_not_allowed_keeps_the_pass_going_later(project, caplog):
    failure = status(FAILURE, "iteration 2")
    repeat = repeat_of(project, Instant(project, "a", [SUCCESS, failure, SUCCESS, SUCCESS]), 3)
    assert repeat._tick().code == RUNNING
    assert repeat._tick() is failure
    with caplog.at_level(logging.INFO):
        assert codes([repeat._tick(), repeat._tick()]) == ["RUNNING", "SUCCESS"]
    assert info_lines(caplog) == ["Starting repeat 'rep' iteration 3/3"]


def test_repetitions_lowered_below_the_count_end_the_pass(project):
    repeat = repeat_of(project, Instant(project, "a", [SUCCESS] * 4), 3)
    repeat._tick()
    repeat._tick()
    repeat._repetitions(1)
    assert repeat._tick().code == SUCCESS and repeat._count == 0


# --- sleep ---------------------------------------------------------------------------------------

@pytest.fixture
def clock(monkeypatch):
    """time.time under the test's control."""
    now = [1000.0]
    monkeypatch.setattr(time, "time", lambda: now[0])
    return now


def test_sleep_zero_takes_two_ticks(project, caplog):
    sleep = SleepRoutine(project, "nap")
    with caplog.at_level(logging.INFO):
        assert tick_codes(sleep, 2) == ["RUNNING", "SUCCESS"]
    assert info_lines(caplog) == ["Executing behavior 'nap'"]


@pytest.mark.parametrize("duration, ticks_at, expected", [
    (0.12, [0, 0.05, 0.10, 0.15], ["RUNNING", "RUNNING", "RUNNING", "SUCCESS"]),
    (0.25, [0, 0.25], ["RUNNING", "SUCCESS"]),  # exactly the duration
    (-1.0, [0, 0], ["RUNNING", "SUCCESS"]),     # stored unchecked by the constructor
])
def test_sleep_waits_wall_clock_time(project, clock, duration, ticks_at, expected):
    sleep = SleepRoutine(project, "nap", duration_s=duration)
    start = clock[0]
    got = []
    for at in ticks_at:
        clock[0] = start + at
        got.append(common_pb2.StatusCode.Name(sleep._tick().code))
    assert got == expected


def test_a_changed_duration_counts_from_the_next_tick(project, clock):
    sleep = SleepRoutine(project, "nap", duration_s=1)
    sleep._tick()
    clock[0] += 0.5
    sleep._duration_s(2.0)
    assert sleep._tick().code == RUNNING
    sleep._duration_s(0.25)
    assert sleep._tick().code == SUCCESS


def test_a_finished_sleep_starts_anew(project, clock):
    sleep = SleepRoutine(project, "nap", duration_s=1)
    sleep._tick()
    clock[0] += 1
    sleep._tick()
    clock[0] += 5
    assert sleep._tick().code == RUNNING and sleep._tic == clock[0]


# --- settings ------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, settings", [
    (lambda p: SequenceRoutine(p, "s", allow_failure=1), {"Allow Failure": (bool, True, "", None, None)}),
    (lambda p: RepeatRoutine(p, "r", repetitions=2.9, allow_failure=[]),
     {"Repetitions": (int, 2, "", 1, behavior.PROP_MAX_REPETITIONS), "Allow Failure": (bool, False, "", None, None)}),
    (lambda p: SleepRoutine(p, "z", duration_s=3), {"Duration": (float, 3.0, "s", 0, None)}),
])
def test_settings_are_properties(project, make, settings):
    made = make(project)
    registry = made.getProperties()
    assert list(registry) == list(settings)
    for name, (kind, value, units, low, high) in settings.items():
        prop = registry[name]
        assert (prop._type, prop(), prop._units, prop._min, prop._max) == (kind, value, units, low, high)
        assert type(prop()) is kind and (prop._getter, prop._setter) == ("internal", "internal")


@pytest.mark.parametrize("write, error, text", [
    (lambda r: r._repetitions(0), ValueError, "Value not within property 'Repetitions' lower bound"),
    (lambda r: r._repetitions(behavior.PROP_MAX_REPETITIONS + 1), ValueError,
     "Value not within property 'Repetitions' upper bound"),
    (lambda r: r._repetitions("2"), TypeError, "Property 'Repetitions' expects"),
    (lambda r: r._allow_failure(1), TypeError, "Property 'Allow Failure' expects"),
])
def test_settings_are_checked_when_written(project, write, error, text):
    repeat = RepeatRoutine(project, "r", repetitions=4)
    with pytest.raises(error, match=text):
        write(repeat)
    assert (repeat._repetitions(), repeat._allow_failure()) == (4, False)


@pytest.mark.parametrize("make", [
    lambda p: RepeatRoutine(p, "r", repetitions="many"),
    lambda p: SleepRoutine(p, "z", duration_s="long"),
])
def test_a_value_that_does_not_convert_fails_the_constructor(project, make):
    with pytest.raises(ValueError):
        make(project)


def test_sleep_configuration_round_trips(project):
    sleep = SleepRoutine(project, "z", duration_s=0.75)
    copy = SleepRoutine(project, "y")
    copy._setConfig(config=sleep._getConfig())
    assert copy._duration_s() == 0.75
    with pytest.raises(ValueError, match="'Duration' lower bound"):
        copy._setConfig(execution_pb2.SleepRoutine(duration_s=-1))
    assert copy._duration_s() == 0.75
