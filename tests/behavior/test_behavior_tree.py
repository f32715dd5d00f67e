import gc
import weakref

import pytest

from halvorn.behavior import Action, Behavior, SequenceRoutine, SleepRoutine


def tree(project, shape):
    """Builds sequences from a nested (name, [children]) shape; a leaf is a sleep routine."""
    name, children = shape if isinstance(shape, tuple) else (shape, None)
    if children is None:
        return SleepRoutine(project, name)
    node = SequenceRoutine(project, name)
    for child in children:
        node.addBehavior(tree(project, child))
    return node


def names(behaviors):
    return [b.name() for b in behaviors]


@pytest.fixture
def program(project):
    """Main(Child(Grandchild), Other), added as a program; Other is a sleep, the rest sequences."""
    main = tree(project, ("Main", [("Child", [("Grandchild", [])]), "Other"]))
    project.addProgram(main)
    return main


@pytest.mark.parametrize("name, free", [
    ("Main", False), ("Child", False), ("Grandchild", False), ("Other", False), ("Loose", True), ("main", True),
])
def test_a_name_in_a_program_tree_is_taken(project, program, name, free):
    SleepRoutine(project, "Loose")  # attached nowhere: its name stays free
    if free:
        assert SleepRoutine(project, name).name() == name
    else:
        with pytest.raises(NameError, match=f"'{name}'"):
            SleepRoutine(project, name)


def test_deleting_a_program_frees_every_name_of_its_tree(project, program):
    program.delete()
    assert project.programs() == {}
    for name in ("Main", "Child", "Grandchild", "Other"):
        SleepRoutine(project, name)


def test_delete_takes_the_whole_subtree_out_depth_first(project, program):
    deleted = []

    class Recorded(SequenceRoutine):
        def delete(self):
            deleted.append(self.name())
            super().delete()

    root = SequenceRoutine(project, "Root")
    children = [Recorded(project, f"c{i}") for i in range(4)]
    for i, child in enumerate(children):
        root.addBehavior(child)
        child.addBehavior(Recorded(project, f"g{i}"))
    project.addProgram(children[2])  # a child that is also a program
    listing = root._behaviors()
    root.delete()
    assert deleted == ["c0", "g0", "c1", "g1", "c2", "g2", "c3", "g3"]
    assert listing == [] and root._behaviors() is listing
    assert all(child._behaviors() == [] for child in children)
    assert project.programs() == {"Main": program}


def test_delete_keeps_a_program_that_only_shares_the_name(project, program):
    namesake = SleepRoutine(project, "Loose")
    twin = SleepRoutine(project, "Loose")  # built before either is attached: both pass the check
    project.addProgram(twin)
    holder = SequenceRoutine(project, "Holder")
    holder.addBehavior(namesake)
    namesake.delete()
    assert project.programs()["Loose"] is twin and holder._behaviors() == []


def test_deleting_a_child_twice_raises_and_changes_nothing(project, program):
    child = program._behaviors()[0]
    child.delete()
    assert child._parent is program  # left as it was
    with pytest.raises(ValueError):
        child.delete()
    assert names(program._behaviors()) == ["Other"]


def test_clear_children_deletes_them_and_starts_a_new_list(project, program):
    before = program._behaviors()
    children = list(before)
    program._clearChildren()
    assert before == [] and program._behaviors() == [] and program._behaviors() is not before
    assert program._behaviors() is program._behaviors()
    assert all(c._behaviors() == [] for c in children if isinstance(c, SequenceRoutine))
    SleepRoutine(project, "Grandchild")


class Recorded(SequenceRoutine):
    """A sequence whose delete, a Python override, notes its name in `log` first."""

    log = None

    def delete(self):
        self.log.append(self.name())
        super().delete()


@pytest.mark.parametrize("count", [3, 4])
@pytest.mark.parametrize("kind", [SequenceRoutine, Recorded])
def test_clearing_deletes_every_child_held_when_it_began_in_order(project, monkeypatch, kind, count):
    deleted = []
    monkeypatch.setattr(Recorded, "log", deleted)
    parent = SequenceRoutine(project, "P")
    project.addProgram(parent)
    children = [kind(project, f"c{i}") for i in range(count)]
    for i, child in enumerate(children):
        parent.addBehavior(child)
        child.addBehavior(SleepRoutine(project, f"g{i}"))
    before = parent._behaviors()
    parent._clearChildren()
    assert before == [] and parent._behaviors() == [] and parent._behaviors() is not before
    assert all(child._behaviors() == [] and child._parent is parent for child in children)
    assert deleted == ([f"c{i}" for i in range(count)] if kind is Recorded else [])
    assert list(project.behaviors()) == ["P"]
    for i in range(count):
        SleepRoutine(project, f"c{i}")
        SleepRoutine(project, f"g{i}")


@pytest.mark.parametrize("who, move, order", [
    ("b", "moveUp", "bac"), ("b", "moveDown", "acb"), ("a", "moveUp", "abc"), ("c", "moveDown", "abc"),
    ("c", "moveUp", "acb"), ("a", "moveDown", "bac"),
])
def test_reordering(project, who, move, order):
    parent = tree(project, ("p", ["a", "b", "c"]))
    by_name = {c.name(): c for c in parent._behaviors()}
    getattr(by_name[who], move)()
    assert "".join(names(parent._behaviors())) == order


@pytest.mark.parametrize("move", ["moveUp", "moveDown"])
def test_a_behaviour_without_parent_does_not_move(project, program, move):
    getattr(program, move)()
    assert project.programs() == {"Main": program}


def test_unnest_is_depth_first_and_the_later_namesake_wins(project):
    root = SequenceRoutine(project, "r")
    child, other = SequenceRoutine(project, "x"), SleepRoutine(project, "y")
    grandchild = SleepRoutine(project, "x")
    root.addBehavior(child)
    root.addBehavior(other)
    child.addBehavior(grandchild)
    flat = root.unnest()
    assert list(flat) == ["r", "x", "y"] and flat["x"] is grandchild and flat["y"] is other
    assert root.unnest() is not flat


def test_unnest_of_a_leaf_has_one_entry(project):
    leaf = SleepRoutine(project, "leaf")
    assert leaf.unnest() == {"leaf": leaf}


def test_text_form_indents_two_blanks_per_level(project, program):
    assert str(program) == (
        "'Main' (type=SequenceRoutine)\n"
        "  'Child' (type=SequenceRoutine)\n"
        "    'Grandchild' (type=SequenceRoutine)\n"
        "  'Other' (type=SleepRoutine)\n")
    assert program._str(depth=-1) == (
        "'Main' (type=SequenceRoutine)\n"
        "'Child' (type=SequenceRoutine)\n"
        "  'Grandchild' (type=SequenceRoutine)\n"
        "'Other' (type=SleepRoutine)\n")
    assert program._str(1) == "".join("  " + line + "\n" for line in str(program).splitlines())


def test_text_form_asks_a_child_with_its_own_text(project, program):
    class Quiet(SleepRoutine):
        def _str(self, depth):
            return f"<{depth}>"

    program.addBehavior(Quiet(project, "q"))
    assert str(program).endswith("  'Other' (type=SleepRoutine)\n<1>")


def test_a_bare_behaviour_has_no_tick(project):
    with pytest.raises(NotImplementedError):
        Behavior(project, "b")._tick()


@pytest.mark.parametrize("parent, child", [
    ("Main", "Main"),              # below itself
    ("Child", "Main"),             # below its child
    ("Grandchild", "Main"),        # below its grandchild
    ("Elsewhere", "Grandchild"),   # already has a parent
    ("Child", "Grandchild"),       # a second time below the same parent
])
def test_trees_stay_trees(project, program, parent, child):
    everyone = {**program.unnest(), "Elsewhere": SequenceRoutine(project, "Elsewhere")}

    def shape():
        return {name: (b._parent, list(b._behaviors())) for name, b in everyone.items()}

    before = shape()
    with pytest.raises(ValueError):
        everyone[parent]._addChild(child=everyone[child])
    assert shape() == before


def test_a_deleted_child_can_be_added_elsewhere(project, program):
    other = program._behaviors()[1]
    other.delete()
    holder = SequenceRoutine(project, "Holder")
    holder.addBehavior(other)
    assert other._parent is holder and holder._behaviors() == [other]


def test_add_child_needs_a_behaviour(project):
    with pytest.raises(TypeError, match="_addChild"):
        SequenceRoutine(project, "s")._addChild(None)


def test_a_cycle_made_by_hand_raises_instead_of_looping(project, program):
    program._behaviors()[0]._behaviors()[0] = program  # bypasses _addChild
    for walk in (str, lambda b: b.unnest()):
        with pytest.raises(RuntimeError, match="cycle"):
            walk(program)


def test_trees_are_collected(project):
    root = tree(project, ("r", [("c", ["g"])]))
    project.addProgram(root)
    refs = [weakref.ref(b) for b in root.unnest().values()]
    del root
    project._reset()
    gc.collect()
    assert all(r() is None for r in refs)


def test_deep_trees_need_no_deep_stack(run_isolated):
    result = run_isolated("""
from halvorn.behavior import SequenceRoutine, SleepRoutine
from halvorn.project import Project
project = Project()
root = node = SequenceRoutine(project, "n0")
chain = [root]
for i in range(1, 20000):
    child = SequenceRoutine(project, f"n{i}")
    node.addBehavior(child)
    node = child
    chain.append(child)
node.addBehavior(SleepRoutine(project, "leaf"))
assert len(root.unnest()) == 20001
assert root._tick().code == 1
# far more levels than nested calls could take; the text of the whole chain would be huge
assert chain[-3000]._str(0).splitlines()[-1] == " " * 6000 + "'leaf' (type=SleepRoutine)"
project.addProgram(root)
root.delete()
assert root._behaviors() == [] and project.programs() == {}
print("ok")
""")
    assert result.returncode == 0 and result.stdout.strip() == "ok", result.stderr[-2000:]
