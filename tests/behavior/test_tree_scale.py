"""Deleting, clearing and rebuilding big programs takes time in proportion to their size.

Each case takes the processor time of one size and of four times that size (the best of three runs
each): linear work takes about four times as long, work in the square of the size sixteen times.
"""
import gc
import time

import pytest
from draxen.api import execution_pb2

from halvorn.behavior import Behavior, SequenceRoutine


def growth(prepare, run, size):
    """How many times longer run(prepare(4 * size)) takes than run(prepare(size))."""
    def best(n):
        prepared = prepare(n)
        times = []
        for _ in range(3):
            held = prepared()
            gc.disable()  # a collection walks every object alive, more of them for the bigger size
            try:
                start = time.process_time()
                run(held)
                times.append(time.process_time() - start)
            finally:
                gc.enable()
        return min(times)

    return best(4 * size) / best(size)


def big_program(project, n):
    """A program sequence of n bare children. Each call of the result hangs them in again (after a
    delete or a clear they are out of its list, their _parent still the sequence) and returns it."""
    project._reset()
    main = SequenceRoutine(project, "main")
    children = [Behavior(project, f"c{i}") for i in range(n)]
    for child in children:
        child._parent = main

    def again():
        main._children = list(children)  # appended directly: only the deletion is timed
        project.addProgram(main)
        return main

    return again


def rebuild_message(n):
    return execution_pb2.SequenceRoutine(
        behaviors=[execution_pb2.Behavior(name=f"s{i}", shutdown_controller={}) for i in range(n)])


def rebuild_of(project, n):
    message = rebuild_message(n)

    def again():
        project._reset()
        main = SequenceRoutine(project, "main")
        project.addProgram(main)
        return main, message

    return again


CASES = {
    # what is timed: (how it is prepared, the size, the operation)
    "delete": (big_program, 25000, lambda main: main.delete()),
    "clear": (big_program, 25000, lambda main: main._clearChildren()),
    "rebuild": (rebuild_of, 1000, lambda held: held[0]._setConfig(held[1])),
}


@pytest.mark.parametrize("case", CASES)
def test_big_programs_take_linear_time(project, case):
    make, size, operation = CASES[case]
    ratio = growth(lambda n: make(project, n), operation, size)
    assert ratio < 8, f"4 times the size took {ratio:.1f} times as long"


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
