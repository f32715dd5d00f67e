"""Every argument of the package that names a file or a folder takes a path object (pathlib.Path,
or any other os.PathLike) as it takes its text; what is stored and written is the same as for the
text, and objects that are not paths meet the same errors as before."""
import os
import pathlib

import numpy as np
import pytest
from draxen.api import dynamics_pb2, shape_pb2

from halvorn.camera import Camera, CameraIntrinsics, RealsenseD435i
from halvorn.constants import HV_PROJECT_FILE_EXT, RESOURCE_PATH
from halvorn.dynamics import _Body, _Chain
from halvorn.effector import Effector, RobotiqGripper2F85
from halvorn.entity import Entity
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.item import CustomItem, Item
from halvorn.project import Project
from halvorn.robot import CustomRobot, Robot, UR5eRobot
from halvorn.shape import Mesh, Surface
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import VisualSurface, hasDisplay, renderToPng
from halvorn.workspace import Workspace

UR5E = os.path.join(RESOURCE_PATH, UR5eRobot.REL_ZDF_FILENAME)
needs_display = pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display")


class OnlyFsPath:
    """A path object that is nothing but os.PathLike: its str() is not its path, so code that
    reads a path through str() instead of os.fspath() fails with it."""

    def __init__(self, path):
        self._path = str(path)

    def __fspath__(self):
        return self._path

    def __repr__(self):
        return f"OnlyFsPath({self._path!r})"

    __str__ = object.__repr__


@pytest.fixture
def folder(mesh_file):
    """A folder holding triangle.obj and a copy of the UR5e chain description (meshes of the
    resource folder)."""
    folder = pathlib.Path(mesh_file).parent
    (folder / "arm.zdf").write_bytes(pathlib.Path(UR5E).read_bytes())
    return folder


def triangle_surface():
    surface = shape_pb2.Surface(material="none")
    surface.mesh.filename = "triangle.obj"
    return surface


def body_message():
    body = dynamics_pb2.Body(name="b")
    body.surfaces.append(triangle_surface())
    return body


def chain_folder(folder, path):
    chain = _Chain(mesh_file_path=path(folder))
    assert type(chain._mesh_file_path) is str and chain._mesh_file_path == str(folder)


def chain_save(folder, path):
    chain = _Chain()
    chain.load(file=UR5E)
    chain.save(file=path(folder / "saved.zdf"))
    chain.save(file=str(folder / "text.zdf"))
    assert (folder / "saved.zdf").read_bytes() == (folder / "text.zdf").read_bytes()


def chain_load(folder, path):
    chain, text = _Chain(mesh_file_path=RESOURCE_PATH), _Chain(mesh_file_path=RESOURCE_PATH)
    chain.load(file=path(folder / "arm.zdf"))
    text.load(file=str(folder / "arm.zdf"))
    assert chain._getConfig() == text._getConfig() and list(chain._links) == list(text._links)


def body_folder(folder, path):
    body = _Body()
    body._setConfig(config=body_message(), mesh_file_path=path(folder))
    assert len(body.getVisualSurfaces()) == 1


def surface_folder(folder, path):
    surface = VisualSurface()
    surface._setConfig(config=triangle_surface(), mesh_file_path=path(folder))
    assert surface._getBounds()[1] == pytest.approx(0.1)


def surface_missing_folder(folder, path):
    with pytest.raises(ValueError, match=f"^Path '{folder / 'nowhere'}' not found$"):
        VisualSurface()._setConfig(config=triangle_surface(), mesh_file_path=path(folder / "nowhere"))


def surface_readers(folder, path):
    for load in (VisualSurface._loadObj, VisualSurface._loadPly, VisualSurface._loadStl):
        assert load(filename=path(folder / "triangle.obj")).GetFileName() == str(folder / "triangle.obj")
    surface = VisualSurface()
    surface._createMesh(filename=path(folder / "triangle.obj"), scale=2.0)
    assert surface._getBounds()[1] == pytest.approx(0.2)


def entity_paths(folder, path):
    entity = Entity(name="arm", mesh_file_path=path(RESOURCE_PATH), file=path(folder / "arm.zdf"))
    assert entity._chain._mesh_file_path == RESOURCE_PATH and len(entity._chain.getPositions()) == 6


def item_paths(folder, path):
    item = Item(Workspace(), "item", mesh_file_path=path(RESOURCE_PATH), file=path(folder / "arm.zdf"))
    assert item._chain._mesh_file_path == RESOURCE_PATH


def robot_paths(folder, path):
    robot = Robot(Workspace(), "arm", file=path(folder / "arm.zdf"), num_dof=6,
                  interface_link=UR5eRobot.INTERFACE_LINK, mesh_file_path=path(RESOURCE_PATH))
    assert robot.getNumDofs() == 6 and robot._chain._mesh_file_path == RESOURCE_PATH


def custom_robot_paths(folder, path):
    names = [f"{part}_joint" for part in ("shoulder_pan", "shoulder_lift", "elbow", "wrist_1", "wrist_2", "wrist_3")]
    robot = CustomRobot(Workspace(), "arm", file=path(folder / "arm.zdf"), dof_names=names,
                        interface_link=UR5eRobot.INTERFACE_LINK, mesh_file_path=path(RESOURCE_PATH))
    assert robot._chain._mesh_file_path == RESOURCE_PATH


def resource_files(folder, path):
    workspace = Workspace()
    effector = Effector(workspace, "gripper", file=path(RobotiqGripper2F85._REL_ZDF_FILENAME), num_dof=1,
                        opened_positions=[0.085], closed_positions=[0.0])
    camera = Camera(workspace, "camera", file=path(RealsenseD435i.REL_ZDF_FILENAME), intrinsics=CameraIntrinsics())
    marker = Fiducial(workspace, "marker", file=path(VisualMarker.REL_ZDF_FILENAME))
    assert all(n._chain._mesh_file_path == RESOURCE_PATH for n in (effector, camera, marker))


def project_files(folder, path):
    project = Project()
    UR5eRobot(project.workspace(), "arm").setPositions([0.1, -1.0, 1.0, 0.0, 0.5, 0.0])
    project.save(path(folder / "sub" / ("cell" + HV_PROJECT_FILE_EXT)))  # making its folder
    project.save(str(folder / ("text" + HV_PROJECT_FILE_EXT)))
    assert (folder / "sub" / ("cell" + HV_PROJECT_FILE_EXT)).read_bytes() == \
        (folder / ("text" + HV_PROJECT_FILE_EXT)).read_bytes()
    loaded = Project()
    loaded.load(path(folder / "sub" / ("cell" + HV_PROJECT_FILE_EXT)))
    assert np.allclose(loaded.workspace().getRobot("arm").getPositions(), [0.1, -1.0, 1.0, 0.0, 0.5, 0.0])


def table(folder, path):
    (folder / "cell.csv").write_text(
        "Type,Name,Parent,PosX,PosY,PosZ,RotXX,RotXY,RotXZ,RotYX,RotYY,RotYZ,RotZX,RotZY,RotZZ,Filename,Scale,"
        "Red,Green,Blue\n"
        "CustomItem,block,,0,0,0,1,0,0,0,1,0,0,0,1,,,,,\n"
        f"Mesh,,block,0,0,0,1,0,0,0,1,0,0,0,1,{folder / 'triangle.obj'},1,0.5,0.5,0.5\n")
    for filename, where in ((path("cell.csv"), path(folder)), (path(folder / "cell.csv"), None)):
        workspace = Workspace()
        workspace.loadHalvornTableCsv(filename=filename, path=where)
        (surface,) = workspace.getItem("block").getSurfaces()
        assert surface._getConfig().mesh.filename == str(folder / "triangle.obj")


def mesh_record(folder, path):
    assert Mesh(filename=path(folder / "triangle.obj"))._getConfig().filename == str(folder / "triangle.obj")
    item = CustomItem(Workspace(), "item")
    item.addSurface(Surface(mesh=Mesh(filename=path(folder / "triangle.obj"))))
    assert item._getConfig().body.surfaces[0].mesh.filename == str(folder / "triangle.obj")


def picture(folder, path):
    surface = VisualSurface()
    surface._createMesh(filename=str(folder / "triangle.obj"), scale=1.0)
    renderToPng([surface], path(folder / "surface.png"), 40, 30)
    project = Project()
    Item(project.workspace(), "item", file=str(folder / "arm.zdf"), mesh_file_path=RESOURCE_PATH)
    WorkspaceViewer(project.workspace(), 40, 30).snapshot(path(folder / "cell.png"))
    assert all((folder / name).read_bytes()[:4] == b"\x89PNG" for name in ("surface.png", "cell.png"))


CASES = [chain_folder, chain_save, chain_load, body_folder, surface_folder, surface_missing_folder, surface_readers,
         entity_paths, item_paths, robot_paths, custom_robot_paths, resource_files, project_files, table, mesh_record]


@pytest.mark.parametrize("path", [pathlib.Path, OnlyFsPath], ids=["pathlib", "fspath-only"])
@pytest.mark.parametrize("case", [pytest.param(c, id=c.__name__) for c in CASES] +
                         [pytest.param(picture, id="picture", marks=needs_display)])
def test_a_path_object_names_what_its_text_names(case, path, folder):
    case(folder, path)


class BrokenPath:
    def __fspath__(self):
        raise RuntimeError("no path here")


@pytest.mark.parametrize("call", [
    lambda p: Project().save(p), lambda p: Project().load(p), lambda p: _Chain(mesh_file_path=p),
    lambda p: _Chain().save(file=p), lambda p: Entity(name="e", file=p),
    lambda p: Workspace().loadHalvornTableCsv(filename=p, path=None)])
def test_an_unusable_path_object_raises_its_own_error(call):
    with pytest.raises(RuntimeError, match="^no path here$"):
        call(BrokenPath())


@pytest.mark.parametrize("call, error", [
    (lambda v: Project().save(v), AttributeError),
    (lambda v: Project().load(v), TypeError),
    (lambda v: _Chain(mesh_file_path=v), TypeError),
    (lambda v: _Chain().save(file=v), TypeError),
    (lambda v: _Chain().load(file=v), TypeError),
    (lambda v: VisualSurface._loadObj(filename=v), TypeError),
    (lambda v: renderToPng([], v), TypeError),
])
def test_objects_that_are_no_paths_keep_their_errors(call, error):
    with pytest.raises(error):
        call(1.5)
