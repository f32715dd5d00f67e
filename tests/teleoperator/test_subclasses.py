"""Python subclasses of the teleoperator: VTK calls them (through Python observers and as a C++
command), keeps them alive while it holds them, and lets the collector free them afterwards."""
import gc
import weakref

import numpy as np
import pytest
from teleop_moves import move_trackball
from test_teleoperator import expected_step
from vtkmodules.vtkCommonCore import vtkCommand
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
from vtkmodules.vtkRenderingCore import vtkRenderWindowInteractor

from halvorn.teleoperator import TeleoperatorInterface
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import hasDisplay

# A file the XML parser refuses: each read makes the parser report one error event.
BROKEN_XML = '<?xml version="1.0"?>\n<VTKFile type="PolyData" version="0.1"><PolyData></Broken>\n'


class Jogger(TeleoperatorInterface):
    DEFAULT_GAIN = 0.8

    def __init__(self):
        super().__init__()
        self.refreshes = 0

    def _updatePosesForRender(self):
        self.refreshes += 1
        super()._updatePosesForRender()


def configured(cls, cell):
    t = cls()
    t.setWorkspace(cell)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(True)
    move_trackball(t, [0.03, -0.02, 0.01])
    return t


def held_by_a_parser(command, tmp_path):
    """A reader whose XML parser holds `command` in C++ as its error observer (no Python observer
    in between): each read(reader) is one call of the command's Execute."""
    broken = tmp_path / "broken.vtp"
    broken.write_text(BROKEN_XML)
    reader = vtkXMLPolyDataReader()
    reader.SetFileName(str(broken))
    reader.SetParserErrorObserver(command)
    return reader


def read(reader):
    reader.Modified()
    reader.Update()


def test_a_subclass_takes_its_gain_and_keeps_the_protocol():
    t = Jogger()
    assert isinstance(t, TeleoperatorInterface) and t.GetClassName() == "TeleoperatorInterface"
    assert t._gain == t.getGain() == 0.8 and TeleoperatorInterface().getGain() == 0.5
    assert list(vars(t)) == ["_trackball", "_gain", "_workspace", "_robot", "_tool", "_ik", "_active", "refreshes"]
    t.__init__()  # a second __init__ changes nothing
    assert t.refreshes == 0 and t._gain == 0.8


@pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display")
def test_a_real_interactor_steps_a_subclass_and_keeps_it_until_it_lets_go(cell, arm):
    viewer = WorkspaceViewer(cell, 64, 48)
    viewer.render()
    interactor = vtkRenderWindowInteractor()
    interactor.SetRenderWindow(viewer._window)
    t = configured(Jogger, cell)
    interactor.AddObserver("InteractionEvent", t)
    alive = weakref.ref(t)
    del t
    gc.collect()
    for refreshes in (1, 2):
        expected = expected_step(arm, alive()._getTrackball().getPose(), gain=0.8)
        interactor.InvokeEvent("InteractionEvent")
        np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)
        assert alive().refreshes == refreshes
    interactor.RemoveAllObservers()
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("cls", [TeleoperatorInterface, Jogger])
def test_vtk_calls_the_command_it_holds_and_keeps_it_alive(cell, arm, tmp_path, cls):
    t = configured(cls, cell)
    reader = held_by_a_parser(t, tmp_path)
    alive = weakref.ref(t)
    del t
    gc.collect()
    assert alive() is not None
    for _ in range(2):
        expected = expected_step(arm, alive()._getTrackball().getPose(), gain=cls.DEFAULT_GAIN)
        read(reader)
        np.testing.assert_allclose(arm.getPositions(), expected, atol=1e-12)
    if cls is Jogger:
        assert alive().refreshes == 2
    del reader
    gc.collect()
    assert alive() is None


def test_vtk_hands_a_subclass_call_its_caller_and_event(tmp_path):
    calls = []

    class Recorder(TeleoperatorInterface):
        def __call__(self, caller, evId):
            calls.append((type(caller).__name__, evId))

    read(held_by_a_parser(Recorder(), tmp_path))
    assert calls == [("vtkXMLDataParser", vtkCommand.ErrorEvent)]


@pytest.mark.parametrize("cycle", ["none", "itself", "bound method", "unconfigured"])
def test_a_dropped_subclass_is_freed_with_its_cycles(cell, arm, cycle):
    t = Jogger() if cycle == "unconfigured" else configured(Jogger, cell)
    if cycle == "itself":
        t.me = t
    elif cycle == "bound method":
        t.callback = t.getActive
    alive, trackball = weakref.ref(t), weakref.ref(t._getTrackball())
    del t
    gc.collect()
    assert alive() is None and trackball() is None


EXIT_SCRIPT = """
import gc
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
from vtkmodules.vtkRenderingCore import vtkRenderWindowInteractor
from halvorn.pose import Pose
from halvorn.robot import UR5eRobot
from halvorn.teleoperator import TeleoperatorInterface
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

class Jogger(TeleoperatorInterface):
    DEFAULT_GAIN = 0.8
    def _updatePosesForRender(self):
        super()._updatePosesForRender()

workspace = Workspace()
robot = UR5eRobot(workspace=workspace, name="arm")
robot.addToolFrame(ToolFrame(workspace, "tcp", Pose(position=[0.0, 0.0, 0.15])))
robot.setPositions([0.3, -1.2, 1.5, -1.9, -1.5, 0.2])

def configured():
    t = Jogger()
    t.setWorkspace(workspace)
    t.setRobotAndToolFrame("arm", "tcp")
    t.setActive(True)
    return t

a = Jogger(); b = Jogger(); del a; c = Jogger()         # one freed between constructions
observed = configured()                                 # held by an interactor's Python observer
interactor = vtkRenderWindowInteractor()
interactor.AddObserver("InteractionEvent", observed)
held = configured()                                     # held by VTK in C++ only
reader = vtkXMLPolyDataReader()
reader.SetFileName({broken!r})
reader.SetParserErrorObserver(held)
reader.Update()
del held
released = configured()                                 # held by itself once VTK let go
other = vtkRenderWindowInteractor()
other.AddObserver("InteractionEvent", released)
del released, other
cyclic = configured(); cyclic.me = cyclic; del cyclic
unbuilt = Jogger.__new__(Jogger); unbuilt.note = "no __init__"
noted = TeleoperatorInterface(); noted.note = "an attribute"; del noted
interactor.InvokeEvent("InteractionEvent")
{ending}
print("done")
"""


@pytest.mark.parametrize("ending", ["gc.collect()", "pass"])
def test_the_interpreter_exits_cleanly_with_subclasses_alive(run_isolated, tmp_path, monkeypatch, ending):
    broken = tmp_path / "broken.vtp"
    broken.write_text(BROKEN_XML)
    # glibc fills freed blocks, so that any use of freed memory crashes instead of passing by luck.
    monkeypatch.setenv("MALLOC_PERTURB_", "165")
    result = run_isolated(EXIT_SCRIPT.format(broken=str(broken), ending=ending))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "done"
