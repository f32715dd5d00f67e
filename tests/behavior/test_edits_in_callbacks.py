"""Walks over program trees whose own callbacks change the tree while the walk runs.

A tick, a deletion, a name check or the text form calls Python code (a step's hooks, a delete, a
name or _str of a user's class) that may delete, clear or rebuild the very lists being walked: the
walk must go on over what it held, and every list must end as one-by-one nested calls leave it.
"""
import json

import pytest
from behavior_steps import RUNNING, SUCCESS, status
from draxen.api import execution_pb2

from halvorn import constants, utils
from halvorn.behavior import Action, RepeatRoutine, SequenceRoutine, SleepRoutine
from halvorn.project import Project


class Hook(Action):
    """A step whose update runs `hook(self)` once, then succeeds."""

    def __init__(self, project, name, hook=None):
        super().__init__(project=project, name=name)
        self.hook = hook

    def _onUpdate(self):
        hook, self.hook = self.hook, None
        if hook:
            hook(self)
        return status(SUCCESS)


def sleeps(*names):
    return [execution_pb2.Behavior(name=name, sleep_routine={}) for name in names]


def program_of_hooks(project, count=5):
    """main(inner(k0 .. k{count-1})), a program."""
    main = SequenceRoutine(project, "main")
    inner = SequenceRoutine(project, "inner")
    main.addBehavior(inner)
    hooks = [Hook(project, f"k{i}") for i in range(count)]
    for hook in hooks:
        inner.addBehavior(hook)
    project.addProgram(main)
    return main, inner, hooks


# What a step's update does to the tree it runs in, and what is left of that tree afterwards.
EDITS = {
    "clears its parent": (lambda step: step._parent._clearChildren(), ["main", "inner"]),
    "rebuilds its parent": (lambda step: step._parent._setConfig(
        execution_pb2.SequenceRoutine(behaviors=sleeps("n0", "n1", "n2", "n3"))), ["main", "inner", "n0", "n1", "n2", "n3"]),
    "deletes its program": (lambda step: step._project.programs()["main"].delete(), []),
    "deletes itself": (lambda step: step.delete(), ["main", "inner", "k0", "k2", "k3", "k4"]),
}


@pytest.mark.parametrize("edit", EDITS)
def test_a_step_that_edits_its_tree_during_its_update(project, edit):
    hook, left = EDITS[edit]
    main, inner, hooks = program_of_hooks(project)
    hooks[1].hook = hook
    codes = []
    for _ in range(20):  # every pass ends: the tick walks what it held
        try:
            codes.append(main._tick().code)
        except IndexError:  # a sequence left without children
            codes.append(None)
            break
        if codes[-1] != RUNNING:
            break
    assert codes[:3] == [RUNNING] * 3 and codes[-1] in (SUCCESS, None)
    assert list(project.behaviors()) == left
    for step in hooks:  # a step deleted on the way frees its name
        if step.name() not in left:
            SleepRoutine(project, step.name())


def test_a_step_that_gives_its_repeat_a_second_child(project):
    repeat = RepeatRoutine(project, "loop", repetitions=3)
    project.addProgram(repeat)
    step = Hook(project, "k", lambda s: s._parent._setConfig(
        execution_pb2.RepeatRoutine(behavior=sleeps("x")[0], repetitions=2)))
    repeat.setBehavior(step)
    assert [repeat._tick().code for _ in range(2)] == [RUNNING, RUNNING]
    with pytest.raises(AssertionError):  # two children now: the repeat cannot tell which to run
        repeat._tick()
    assert [b.name() for b in repeat._behaviors()] == ["k", "x"] and repeat._repetitions() == 2


class Watching(SequenceRoutine):
    """Notes, whenever its delete or its name is asked for, the names its parent lists then."""

    seen = None
    watch = "delete"

    def _note(self):
        self.seen.append((self._name, [b._name for b in self._parent._behaviors()]))

    def delete(self):
        if self.watch == "delete":
            self._note()
        super().delete()

    def name(self):
        if self.watch == "name" and self.seen is not None:
            self._note()
        return super().name()


@pytest.mark.parametrize("watch", ["delete", "name"])
@pytest.mark.parametrize("clear", [False, True])
def test_a_deletion_shows_each_callback_the_lists_as_they_stand(project, monkeypatch, watch, clear):
    seen = []
    monkeypatch.setattr(Watching, "watch", watch)
    main = SequenceRoutine(project, "main")
    project.addProgram(main)
    children = [(Watching if i in (2, 4) else SequenceRoutine)(project, f"c{i}") for i in range(6)]
    for i, child in enumerate(children):
        main.addBehavior(child)
        for j in range(3):
            child.addBehavior((Watching if j == 1 else SleepRoutine)(project, f"g{i}{j}"))
    monkeypatch.setattr(Watching, "seen", seen)
    main._clearChildren() if clear else main.delete()
    # Each child leaves its parent's list in order, so every callback sees those after it only.
    expected = []
    for i in range(6):
        rest = [f"c{k}" for k in range(i, 6)]
        if i in (2, 4):
            expected.append((f"c{i}", rest))
        expected.append((f"g{i}1", [f"g{i}1", f"g{i}2"]))
    assert seen == expected
    assert main._behaviors() == [] and all(child._behaviors() == [] for child in children)
    assert list(project.behaviors()) == ([] if not clear else ["main"])


def test_a_delete_that_deletes_its_later_siblings(project):
    class Greedy(SequenceRoutine):
        def delete(self):
            super().delete()
            for sibling in list(self._parent._behaviors()):
                sibling.delete()

    main = SequenceRoutine(project, "main")
    project.addProgram(main)
    children = [SequenceRoutine(project, "c0"), Greedy(project, "greedy")] + \
        [SequenceRoutine(project, f"c{i}") for i in range(2, 5)]
    for child in children:
        main.addBehavior(child)
        child.addBehavior(SleepRoutine(project, child.name() + "/leaf"))
    # The deletion goes on with the children it took at its start: the next is gone already.
    with pytest.raises(ValueError, match="'c2' is not among the children of 'main'"):
        main.delete()
    assert main._behaviors() == [] and project.programs() == {}
    assert all(child._behaviors() == [] for child in children)


def test_a_name_that_edits_the_trees_while_they_are_checked(project):
    class Meddling(SleepRoutine):
        def name(self):
            for program in list(self._project.programs().values()):
                if program is not self:
                    program._clearChildren()
            return super().name()

    main, inner, hooks = program_of_hooks(project)
    project.addProgram(Meddling(project, "meddling"))
    other = SequenceRoutine(project, "other")
    other.addBehavior(SleepRoutine(project, "o1"))
    project.addProgram(other)
    SleepRoutine(project, "new")  # the check walks on over what it held
    with pytest.raises(NameError):
        SleepRoutine(project, "meddling")
    assert set(project.behaviors()) == {"main", "meddling", "other"}


def test_text_whose_child_clears_its_parent(project):
    class Clearing(SleepRoutine):
        def _str(self, depth):
            self._parent._clearChildren()
            return "<cleared>\n"

    main = SequenceRoutine(project, "main")
    for child in (Clearing(project, "a"), SleepRoutine(project, "b"), SleepRoutine(project, "c")):
        main.addBehavior(child)
    assert str(main) == "'main' (type=SequenceRoutine)\n<cleared>\n  'b' (type=SleepRoutine)\n  'c' (type=SleepRoutine)\n"
    assert main._behaviors() == []


def test_a_load_sees_trees_that_its_own_callbacks_changed(tmp_path, monkeypatch):
    # A name check of the user's that deletes a behaviour while a load runs: the names the load
    # checks against must follow, so that a later program may take the freed name.
    file = tmp_path / f"p{constants.HV_PROJECT_FILE_EXT}"
    file.write_text(json.dumps({"behaviors": {
        "a": {"name": "a", "sequenceRoutine": {"behaviors": [{"name": "x", "sleepRoutine": {}}]}},
        "b": {"name": "b", "sleepRoutine": {}}, "x": {"name": "x", "sleepRoutine": {}}}}))
    project = Project()
    with pytest.raises(NameError, match="'x'"):
        project.load(str(file))
    check = utils._checkNameError

    def freeing(name, map):
        if name == "b":  # programs load in the order of their names: "a" stands, "x" comes next
            project.programs()["a"]._behaviors()[0].delete()
        check(name=name, map=map)

    monkeypatch.setattr(utils, "_checkNameError", freeing)
    project.load(str(file))
    assert list(project.behaviors()) == ["a", "b", "x"]
