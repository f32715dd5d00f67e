import numpy as np
import pytest
from draxen.api import common_pb2
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOImage import vtkPNGReader

from halvorn.behavior import Action
from halvorn.item import Desk
from halvorn.pose import Pose
from halvorn.project import Project
from halvorn.robot import UR5eRobot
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


def picture_of(path):
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    width, height, _ = reader.GetOutput().GetDimensions()
    return vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars()).reshape(height, width, -1)[::-1]


def drawn_share(path, background=(240, 242, 247)):
    """The shares of the picture's width and height that its drawn pixels span."""
    drawn = np.any(np.abs(picture_of(path)[..., :3].astype(int) - np.array(background)) > 8, axis=-1)
    rows, columns = np.nonzero(drawn)
    return (columns.max() + 1 - columns.min()) / drawn.shape[1], (rows.max() + 1 - rows.min()) / drawn.shape[0]


@pytest.fixture
def cell(project):
    """The desk with an arm on it, its tool frame drawn: what a first cell holds."""
    arm = UR5eRobot(project.workspace(), "arm")
    arm.setBasePose(Pose(position=[0.2, 0.1, 0.75]))
    arm.setPositions([0.0, -1.57, 1.57, -1.57, -1.57, 0.0])
    return project


def camera_view(viewer):
    camera = viewer.getCamera()
    return camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp(), camera.GetViewAngle()


@needs_display
@pytest.mark.parametrize("width, height", [(200, 150), (120, 200)])
def test_a_snapshot_fills_the_picture_with_the_cell(cell, tmp_path, width, height):
    WorkspaceViewer(cell.workspace(), width, height).snapshot(tmp_path / "cell.png")
    assert max(drawn_share(tmp_path / "cell.png")) >= 0.8


@needs_display
@pytest.mark.parametrize("keep", [False, True])
def test_a_kept_camera_frames_every_picture_alike(cell, tmp_path, keep):
    viewer = WorkspaceViewer(cell.workspace(), 200, 150, keep_camera=keep)
    viewer.snapshot(tmp_path / "before.png")
    before = camera_view(viewer)
    arm = cell.workspace().getRobot("arm")
    arm.setPositions([0.0, -1.57, 0.0, -1.57, 0.0, 0.0])  # stretched up: the cell grows
    viewer.render()  # the simulator's call: what is drawn is new, so a camera not kept is aimed anew
    viewer.snapshot(tmp_path / "after.png")
    assert (camera_view(viewer) == before) == keep
    assert viewer._renderer.GetActiveCamera() is viewer.getCamera()
    # Only the arm moved: the desk stands where it stood in both pictures when the camera is kept.
    desk_rows = slice(int(0.75 * 150), 150)
    same = np.array_equal(picture_of(tmp_path / "before.png")[desk_rows], picture_of(tmp_path / "after.png")[desk_rows])
    assert same == keep

    # Another viewer of a cell like it, given the camera: the very same picture.
    other = Project()
    other.workspace()._setSnapshot(cell.workspace()._getSnapshot())
    copy = WorkspaceViewer(other.workspace(), 200, 150, keep_camera=True)
    copy.setCamera(viewer.getCamera())
    assert copy.getCamera() is not viewer.getCamera()
    copy.render()
    copy.snapshot(tmp_path / "copy.png")
    assert camera_view(copy) == camera_view(viewer)
    assert np.array_equal(picture_of(tmp_path / "copy.png"), picture_of(tmp_path / "after.png"))


def test_a_viewer_of_nothing_keeps_its_camera_unaimed(workspace):
    viewer = WorkspaceViewer(workspace, keep_camera=True)
    for element in viewer.elements():  # the origin's frame
        element.show(False)
    view = camera_view(viewer)
    viewer.fitCamera()
    assert camera_view(viewer) == view and not viewer._cameraKept()
    viewer.elements()[0].show(True)
    viewer.fitCamera()
    assert camera_view(viewer) != view and viewer._cameraKept()
