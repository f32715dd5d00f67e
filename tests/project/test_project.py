import gc
import weakref

import pytest

from halvorn.behavior import SequenceRoutine, SleepRoutine
from halvorn.project import Project
from halvorn.system import System
from halvorn.task import TaskRegion
from halvorn.variable import MotionLimits, Variables
from halvorn.workspace import Workspace

EMPTY_TEXT = ("Workspace\n"
              "  Robots\n  Tool Frames\n  Effectors\n  Items\n  Cameras\n  Fiducials\n  Task Regions\n"
              "Variables\n"
              "Behaviors\n")


@pytest.fixture
def project():
    return Project()


@pytest.fixture
def main(project):
    """The program Main(Wait, Pause), added before the program Idle."""
    main = SequenceRoutine(project, "Main")
    main.addBehavior(SleepRoutine(project, "Wait"))
    main.addBehavior(SleepRoutine(project, "Pause"))
    project.addProgram(main)
    project.addProgram(SleepRoutine(project, "Idle"))
    return main


def test_a_new_project(project):
    assert project.programs() == {} and project.behaviors() == {} and project.validate() is True
    assert str(project) == EMPTY_TEXT and len(str(project).splitlines()) == 10
    assert type(project.workspace()) is Workspace and type(project.system()) is System
    assert type(project.variables()) is Variables and project.variables()._project is project


def test_the_project_text_lists_every_program_tree(project, main):
    assert list(project.behaviors()) == ["Main", "Wait", "Pause", "Idle"]
    assert str(project) == EMPTY_TEXT + (
        "  'Main' (type=SequenceRoutine)\n"
        "    'Wait' (type=SleepRoutine)\n"
        "    'Pause' (type=SleepRoutine)\n"
        "  'Idle' (type=SleepRoutine)\n")


def test_the_project_text_holds_the_variables(project, main):
    MotionLimits(project, "limits")
    assert str(project).startswith(EMPTY_TEXT.replace("Variables\n", "Variables\n  'limits' (type=MotionLimits)\n"))


def test_the_project_text_takes_the_workspace_text(project):
    TaskRegion(project.workspace(), "region")
    assert str(project) == "Workspace\n" + str(project.workspace()) + "Variables\nBehaviors\n"


def test_the_owned_objects_are_handed_out_themselves(project, main):
    assert project.programs() is project.programs()
    assert project.workspace() is project.workspace() and project.variables() is project.variables()
    assert project.system() is project.system()
    everything = project.behaviors()
    assert everything is not project.behaviors()
    everything.clear()
    assert list(project.behaviors()) == ["Main", "Wait", "Pause", "Idle"]
    del project.programs()["Idle"]
    assert list(project.programs()) == ["Main"]


def test_a_behaviour_never_added_is_nowhere(project, main):
    SleepRoutine(project, "Loose")
    assert "Loose" not in project.programs() and "Loose" not in project.behaviors()
    SleepRoutine(project, "Loose")


def test_the_later_program_of_a_name_wins(project):
    first, second = SleepRoutine(project, "P"), SleepRoutine(project, "P")
    project.addProgram(first)
    project.addProgram(behavior=first)
    assert project.programs() == {"P": first}
    project.addProgram(second)
    assert project.programs()["P"] is second


def test_behaviours_of_two_programs_sharing_a_name_take_the_later(project):
    a, b = SequenceRoutine(project, "A"), SequenceRoutine(project, "B")
    shared_a, shared_b = SleepRoutine(project, "Shared"), SleepRoutine(project, "Shared")
    a.addBehavior(shared_a)
    b.addBehavior(shared_b)
    project.addProgram(a)
    project.addProgram(b)
    assert project.behaviors()["Shared"] is shared_b


@pytest.mark.parametrize("who", ["a child", "a namesake", "never added"])
def test_only_the_program_itself_is_removed(project, main, who):
    victim = {
        "a child": lambda: main._behaviors()[0],
        "a namesake": lambda: SleepRoutine(Project(), "Idle"),
        "never added": lambda: SleepRoutine(project, "Loose"),
    }[who]()
    programs = dict(project.programs())
    with pytest.raises(KeyError) as raised:
        project.removeProgram(behavior=victim)
    assert raised.value.args == (victim.name(),)
    assert project.programs() == programs


def test_remove_program(project, main):
    project.removeProgram(main)
    assert list(project.programs()) == ["Idle"] and main._behaviors() != []


def test_reset_replaces_all_four(project, main):
    owned = (project.workspace(), project.variables(), project.programs(), project.system())
    project._reset()
    assert all(new is not old for new, old in zip(
        (project.workspace(), project.variables(), project.programs(), project.system()), owned))
    assert str(project) == EMPTY_TEXT and main._project is project and len(main._behaviors()) == 2
    SequenceRoutine(project, "Main")


def test_projects_are_collected():
    project = Project()
    main = SequenceRoutine(project, "Main")
    main.addBehavior(SleepRoutine(project, "Wait"))
    project.addProgram(main)
    refs = [weakref.ref(o) for o in (project, project.workspace(), project.variables(), main)]
    del project, main
    gc.collect()
    assert all(r() is None for r in refs)
