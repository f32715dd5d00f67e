import gc
import weakref

from halvorn.behavior import Action
from halvorn.project import Project
from halvorn.simulator import Simulator


def test_a_dropped_simulator_and_its_project_are_freed():
    project = Project()
    project.addProgram(Action(project, "main"))
    simulator = Simulator(project)
    simulator.LOOP_RATE_S = 0.0
    simulator.runProgram("main")
    simulator.keep = simulator  # a cycle only the collector can free
    refs = [weakref.ref(simulator), weakref.ref(project)]
    del simulator, project
    gc.collect()
    assert all(ref() is None for ref in refs)
