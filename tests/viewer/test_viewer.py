import pytest
from draxen.api import common_pb2

from halvorn.behavior import Action
from halvorn.item import Desk
from halvorn.project import Project
from halvorn.simulator import Simulator
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import hasDisplay

needs_display = pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display")


@pytest.fixture
def project():
    project = Project()
    Desk(workspace=project.workspace(), name="desk")
    project.addProgram(Action(project, "main"))
    return project


def test_the_viewer_gathers_every_visual_under_the_origin_link(project):
    viewer = WorkspaceViewer(project.workspace())
    elements = viewer.elements()
    desk = project.workspace().getItem("desk")
    assert len(elements) == len({id(e) for e in elements}) > 0
    assert all(any(e is f for e in elements) for f in desk._chain._getBaseLink().getVisualElements())


@needs_display
def test_a_run_draws_the_cell_after_every_tick(project, tmp_path, monkeypatch):
    viewer = WorkspaceViewer(project.workspace(), width=64, height=48)
    drawn = []
    render = viewer.render
    monkeypatch.setattr(viewer, "render", lambda: (drawn.append(1), render()))
    sim = Simulator(project, viewer)
    sim.LOOP_RATE_S = 0.0
    assert sim.runProgram("main") is True and len(drawn) == 2
    assert sim.status.code == common_pb2.SUCCESS
    picture = tmp_path / "cell.png"
    viewer.snapshot(str(picture))
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
