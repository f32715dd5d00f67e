"""Deleting, clearing and rebuilding big programs takes time in proportion to their size.

Each case takes the processor time of one size and of k times that size (the best of three runs
each, without the garbage collector): linear work takes about k times as long, work in the square
of the size k² times; the bound, 2.5 k, lies well between.
"""
import gc
import time

import pytest
from draxen.api import execution_pb2

from halvorn.behavior import Behavior, SequenceRoutine
from halvorn.project import Project

SMALL = 25000  # children of the smaller deleted program; the bigger has eight times as many


def growth(prepare, run, size, factor):
    """How many times longer run(prepare(factor * size)) takes than run(prepare(size))."""
    def best(n):
        times = []
        for _ in range(3):
            held = prepare(n)
            gc.disable()  # a collection walks every object alive, more of them for the bigger size
            try:
                start = time.process_time()
                run(held)
                times.append(time.process_time() - start)
            finally:
                gc.enable()
        return min(times)

    return best(factor * size) / best(size)


@pytest.fixture(scope="module")
def big_program():
    """hang(n): a program sequence of the first n of 8 * SMALL bare children, made once. Each call
    hangs them in again (after a delete or a clear they are out of its list, their _parent still
    the sequence), appended directly: only the deletion is timed, and the children are kept, so
    freeing them is not timed either."""
    project = Project()
    main = SequenceRoutine(project, "main")
    children = [Behavior(project, f"c{i}") for i in range(8 * SMALL)]
    for child in children:
        child._parent = main

    def hang(n):
        main._children = children[:n]
        project.addProgram(main)
        return main

    return hang


def rebuild_message(n):
    return execution_pb2.SequenceRoutine(
        behaviors=[execution_pb2.Behavior(name=f"s{i}", shutdown_controller={}) for i in range(n)])


@pytest.mark.parametrize("case", ["delete", "clear"])
def test_deleting_a_big_program_takes_linear_time(big_program, case):
    operation = (lambda main: main.delete()) if case == "delete" else (lambda main: main._clearChildren())
    ratio = growth(big_program, operation, SMALL, 8)
    assert ratio < 20, f"8 times the children took {ratio:.1f} times as long"


def test_rebuilding_a_big_program_takes_linear_time(project):
    def prepare(n):
        project._reset()
        main = SequenceRoutine(project, "main")
        project.addProgram(main)
        return main, rebuild_message(n)

    ratio = growth(prepare, lambda held: held[0]._setConfig(held[1]), 1000, 4)
    assert ratio < 10, f"4 times the children took {ratio:.1f} times as long"


def test_a_rebuilt_program_still_refuses_a_name_twice(project):
    # The names the rebuild has attached so far count as taken, the old children's do not.
    main = SequenceRoutine(project, "main")
    project.addProgram(main)
    main._setConfig(rebuild_message(3))
    main._setConfig(rebuild_message(3))  # the old s0..s2 make way for the new ones
    twice = rebuild_message(3)
    twice.behaviors.add(name="s1", shutdown_controller={})
    with pytest.raises(NameError, match="'s1'"):
        main._setConfig(twice)
    assert [b.name() for b in main._behaviors()] == ["s0", "s1", "s2"]
