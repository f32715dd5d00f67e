import numpy as np
import pytest
from draxen.api import common_pb2

from halvorn.behavior import Action
from halvorn.item import Desk
from halvorn.pose import Pose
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


def test_the_viewer_draws_every_visual_where_its_link_stands(project):
    desk = project.workspace().getItem("desk")
    desk.setBasePose(Pose(position=[1.0, -2.0, 0.5], orientation=[0.0, 0.0, 0.3]))
    WorkspaceViewer(project.workspace()).place()
    checked = 0
    for link in desk._chain._links.values():
        for element in link.getVisualElements():
            if not hasattr(element, "_offset"):  # frames: drawn only once shown
                continue
            matrix = element._actor.GetUserMatrix()
            placed = [matrix.GetElement(row, 3) for row in range(3)]
            expected = (link.getWorldPose() @ element._offset).position()
            np.testing.assert_allclose(placed, expected, atol=1e-6)
            checked += 1
    assert checked > 0
