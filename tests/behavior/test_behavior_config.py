import logging

import pytest
from behavior_steps import Step
from draxen.api import execution_pb2

from halvorn import behavior, constants
from halvorn.behavior import Action, Behavior, RepeatRoutine, SequenceRoutine, SleepRoutine
from halvorn.project import Project


def program(project):
    """Main(Wait 0.5 s, Loop x3 of Nap 0.1 s), allowing failures."""
    main = SequenceRoutine(project, "Main", allow_failure=True)
    main.addBehavior(SleepRoutine(project, "Wait", duration_s=0.5))
    loop = RepeatRoutine(project, "Loop", repetitions=3, allow_failure=True)
    loop.setBehavior(SleepRoutine(project, "Nap", duration_s=0.1))
    main.addBehavior(loop)
    return main


def members(config):
    return [field.name for field, _ in config.ListFields() if field.name != "name"]


def warnings(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


@pytest.mark.parametrize("make, member", [
    (program, "sequence_routine"),
    (lambda p: RepeatRoutine(p, "Loop", repetitions=4), "repeat_routine"),
    (lambda p: SleepRoutine(p, "Nap", duration_s=2.5), "sleep_routine"),
])
def test_every_routine_round_trips_through_the_factory(project, make, member):
    original = make(project)
    config = Behavior._getConfig(original)
    assert members(config) == [member] and config.name == original.name()
    rebuilt = Behavior._CreateFromConfig(project=Project(), config=config, name=original.name())
    assert type(rebuilt) is type(original) and str(rebuilt) == str(original)
    assert Behavior._getConfig(rebuilt) == config
    for old, new in zip(original.unnest().values(), rebuilt.unnest().values()):
        assert {k: p() for k, p in old.getProperties().items()} == {k: p() for k, p in new.getProperties().items()}


def test_routine_messages_nest_their_children(project):
    config = program(project)._getConfig()
    assert type(config) is execution_pb2.SequenceRoutine and config.allow_failure
    assert [b.name for b in config.behaviors] == ["Wait", "Loop"]
    loop = config.behaviors[1].repeat_routine
    assert (loop.repetitions, loop.allow_failure, loop.behavior.name) == (3, True, "Nap")
    assert loop.behavior.sleep_routine.duration_s == 0.1


@pytest.mark.parametrize("present, kind", [
    (["sleep_routine", "sequence_routine"], SequenceRoutine),
    (["sleep_routine", "repeat_routine", "sequence_routine"], RepeatRoutine),
    (["open_gripper", "sleep_routine"], SleepRoutine),
])
def test_the_first_member_present_wins(project, present, kind):
    config = execution_pb2.Behavior(name="ignored")
    for member in present:
        getattr(config, member).SetInParent()
    if "repeat_routine" in present:
        config.repeat_routine.repetitions = 1
    assert type(Behavior._CreateFromConfig(project, config, "built")) is kind


def test_the_factory_names_the_behaviour_after_its_argument(project):
    config = Behavior._getConfig(SleepRoutine(project, "stored"))
    assert Behavior._CreateFromConfig(project, config, "given").name() == "given"


def test_no_member_present_gives_none_and_a_warning(project, caplog):
    with caplog.at_level(logging.WARNING):
        assert Behavior._CreateFromConfig(project, execution_pb2.Behavior(name="mystery"), "other") is None
    assert warnings(caplog) == ["Unknown behavior: 'mystery'"]


@pytest.mark.parametrize("make", [
    lambda p: Behavior(p, "b"),
    lambda p: Action(p, "b"),
    lambda p: Step(p, "b"),
    lambda p: type("MySleep", (SleepRoutine,), {})(p, "b"),
    lambda p: type("MySequence", (SequenceRoutine,), {})(p, "b"),
])
def test_only_the_kinds_themselves_are_written(project, make):
    with pytest.raises(TypeError, match="^Unsupported behavior 'b'$"):
        Behavior._getConfig(make(project))


def test_an_unsupported_child_fails_the_whole_message(project):
    main = SequenceRoutine(project, "Main")
    main.addBehavior(Action(project, "odd"))
    with pytest.raises(TypeError, match="Unsupported behavior 'odd'"):
        Behavior._getConfig(main)


def test_a_name_in_use_fails_the_factory_until_its_owner_is_deleted(project):
    main = program(project)
    project.addProgram(main)
    config = Behavior._getConfig(main)
    with pytest.raises(NameError):
        Behavior._CreateFromConfig(project, config, "Main")
    main.delete()
    assert type(Behavior._CreateFromConfig(project, config, "Main")) is SequenceRoutine


def test_a_repeat_without_child_writes_no_child(project, caplog):
    repeat = RepeatRoutine(project, "Loop")
    config = repeat._getConfig()
    assert not config.HasField("behavior")
    with caplog.at_level(logging.WARNING):
        rebuilt = Behavior._CreateFromConfig(project, Behavior._getConfig(repeat), "Copy")
    assert rebuilt._behaviors() == [] and len(warnings(caplog)) == 1


@pytest.mark.parametrize("write", [
    lambda repeat, outer: repeat._getConfig(),
    lambda repeat, outer: Behavior._getConfig(repeat),
    lambda repeat, outer: Behavior._getConfig(outer),  # nested in a sequence
])
def test_a_repeat_of_two_children_refuses_to_write(project, write):
    # Its message holds one child: writing none would lose both without a word.
    outer = SequenceRoutine(project, "Outer")
    repeat = RepeatRoutine(project, "Loop")
    outer.addBehavior(repeat)
    repeat.setBehavior(SleepRoutine(project, "a"))
    repeat.setBehavior(SleepRoutine(project, "b"))
    with pytest.raises(ValueError, match="'Loop' holds 2 behaviors"):
        write(repeat, outer)
    assert [b.name() for b in repeat._behaviors()] == ["a", "b"]


def test_configuring_a_repeat_adds_a_child_and_keeps_its_run_state(project):
    repeat = RepeatRoutine(project, "Loop", repetitions=2)
    repeat.setBehavior(SleepRoutine(project, "a"))
    repeat._count = 1
    repeat._setConfig(config=execution_pb2.RepeatRoutine(
        behavior=execution_pb2.Behavior(name="b", sleep_routine={}), repetitions=5))
    assert [b.name() for b in repeat._behaviors()] == ["a", "b"]
    assert (repeat._repetitions(), repeat._count) == (5, 1)


def test_configuring_a_sequence_replaces_its_children(project):
    main = program(project)
    project.addProgram(main)
    main._count = 1
    old = main._behaviors()[0]
    config = execution_pb2.SequenceRoutine(behaviors=[
        execution_pb2.Behavior(name="Wait", sleep_routine={"duration_s": 1}),
        execution_pb2.Behavior(name="Nothing"),
        execution_pb2.Behavior(name="Nap", sleep_routine={}),
    ])
    main._setConfig(config)
    assert [b.name() for b in main._behaviors()] == ["Wait", "Nap"]  # the unknown entry is skipped
    assert main._behaviors()[0] is not old and old._behaviors() == []
    assert (main._allow_failure(), main._count) == (False, 1)


def sleep(name, **settings):
    return execution_pb2.Behavior(name=name, sleep_routine=settings)


def sequence(name, *children):
    return execution_pb2.Behavior(name=name, sequence_routine={"behaviors": children})


# Entries of a message whose building fails at its second child, after "First" is built and attached.
BAD_CHILDREN = {
    "name taken": (sleep("Taken"), NameError, "Taken"),
    "refused setting": (sleep("Slow", duration_s=-1), ValueError, "'Duration' lower bound"),
    "refused repeat": (execution_pb2.Behavior(name="Loop2", repeat_routine={"behavior": sleep("In"), "repetitions": 0}),
                       ValueError, "'Repetitions' lower bound"),
    "deep inside": (sequence("Outer", sleep("Deep"), sequence("Inner", sleep("Deeper"), sleep("Taken"))),
                    NameError, "Taken"),
}


def state(routine):
    """What a failed _setConfig leaves as it was: the list itself, its children, settings and run state."""
    children = routine._behaviors()
    return children, list(children), [p() for p in routine.getProperties().values()], \
        (routine._count, routine._msg, routine._failed)


def assert_unchanged(routine, before):
    children, held, settings, run = state(routine)
    assert children is before[0] and len(held) == len(before[1]) and all(a is b for a, b in zip(held, before[1]))
    assert all(child._parent is routine for child in held)
    assert (settings, run) == (before[2], before[3])


@pytest.mark.parametrize("bad", BAD_CHILDREN)
def test_a_sequence_rebuild_with_one_bad_child_keeps_its_old_children(project, bad):
    main = program(project)
    project.addProgram(main)
    project.addProgram(SleepRoutine(project, "Taken"))
    main._count, main._msg, main._failed = 1, "earlier", True
    before = state(main)
    entry, error, text = BAD_CHILDREN[bad]
    config = execution_pb2.SequenceRoutine(allow_failure=False, behaviors=[sleep("First"), entry, sleep("Last")])
    with pytest.raises(error, match=text):
        main._setConfig(config=config)
    assert_unchanged(main, before)
    assert str(main) == str(program(Project()))  # the old tree, grandchildren too
    for built in ("First", "Slow", "Loop2", "In", "Outer", "Deep", "Inner", "Deeper", "Last"):
        SleepRoutine(project, built)  # withdrawn, or never built: every name is free
    with pytest.raises(NameError):
        SleepRoutine(project, "Wait")  # the old children still hang in the program
    with pytest.raises(error, match=text):  # the factory, given the same message, leaves nothing either
        Behavior._CreateFromConfig(project, execution_pb2.Behavior(name="Copy", sequence_routine=config), "Copy")
    assert set(project.behaviors()) == {"Main", "Wait", "Loop", "Nap", "Taken"}


def test_a_sequence_rebuild_may_reuse_the_names_of_its_old_children(project):
    main = program(project)
    project.addProgram(main)
    old = main._behaviors()
    old_children = list(old)
    main._setConfig(Behavior._getConfig(main).sequence_routine)
    assert old == [] and main._behaviors() is not old and str(main) == str(program(Project()))
    assert all(new is not previous for new, previous in zip(main._behaviors(), old_children))
    assert all(child._parent is main for child in main._behaviors())


@pytest.mark.parametrize("config, error, text", [
    (dict(behavior=sleep("a"), repetitions=0, allow_failure=True), ValueError, "'Repetitions' lower bound"),
    (dict(behavior=sleep("a"), repetitions=constants.PROP_MAX_REPETITIONS + 1, allow_failure=True), ValueError,
     "'Repetitions' upper bound"),
    (dict(behavior=sleep("a", duration_s=-1), repetitions=3, allow_failure=True), ValueError, "'Duration' lower"),
    (dict(behavior=sequence("a", sleep("b"), sleep("Kept")), repetitions=3), NameError, "Kept"),
])
def test_a_repeat_rebuild_that_fails_appends_nothing(project, config, error, text):
    repeat = RepeatRoutine(project, "Loop", repetitions=2, allow_failure=False)
    repeat.setBehavior(SleepRoutine(project, "Kept"))
    project.addProgram(repeat)
    repeat._count = 1
    before = state(repeat)
    with pytest.raises(error, match=text):
        repeat._setConfig(execution_pb2.RepeatRoutine(**config))
    assert_unchanged(repeat, before)
    assert set(project.behaviors()) == {"Loop", "Kept"}
    for built in ("a", "b"):
        SleepRoutine(project, built)


def nested(levels):
    """A sequence message nesting `levels` behaviours, the innermost a sleep."""
    root = config = execution_pb2.Behavior(name="n1")
    for i in range(2, levels + 1):
        config = config.sequence_routine.behaviors.add(name=f"n{i}")
    config.sleep_routine.SetInParent()
    return root


def test_messages_nest_as_deep_as_the_limit(project):
    limit = behavior.MAX_BEHAVIOR_DEPTH
    built = Behavior._CreateFromConfig(project, nested(limit), "n1")
    assert len(built.unnest()) == limit and Behavior._getConfig(built) == nested(limit)
    with pytest.raises(ValueError, match=f"nested deeper than {limit} levels"):
        Behavior._CreateFromConfig(project, nested(limit + 1), "n1")
    below = SequenceRoutine(project, "below")
    below.addBehavior(SleepRoutine(project, "bottom"))
    list(built.unnest().values())[-2].addBehavior(below)
    with pytest.raises(ValueError, match=f"'bottom' is nested deeper than {limit} levels"):
        Behavior._getConfig(built)


def test_a_very_deep_message_raises_instead_of_crashing(run_isolated):
    result = run_isolated("""
from draxen.api import execution_pb2
from halvorn.behavior import Behavior, SequenceRoutine
from halvorn.project import Project
project = Project()
root = config = execution_pb2.Behavior(name="n")
for i in range(20000):
    config = config.sequence_routine.behaviors.add(name=f"n{i}")
config.sleep_routine.SetInParent()
for build in (lambda: Behavior._CreateFromConfig(project, root, "n"),
              lambda: SequenceRoutine(project, "s")._setConfig(root.sequence_routine)):
    try:
        build()
    except ValueError as error:
        print(error, flush=True)
# protobuf frees a nested message by recursion, which this one's depth overflows under the
# sanitizers' larger stack frames: the script's own message is left to the operating system.
import os
os._exit(0)
""")
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.count("nested deeper than") == 2
