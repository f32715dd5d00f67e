import gc
import os
import weakref

import numpy as np
import pytest

from draxen.api import camera_pb2
from halvorn import constants
from halvorn.camera import Camera, CameraIntrinsics
from halvorn.fiducial import VisualMarker
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.workspace import Workspace

D435I_FILE = "realsense_description/d435i/d435i.zdf"
ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]


def origin_children(workspace):
    return workspace._getOriginLink().children()


def test_registered_and_hung_under_the_origin(workspace):
    intrinsics = CameraIntrinsics()
    camera = Camera(workspace, "cam", D435I_FILE, intrinsics)
    assert isinstance(camera, Node) and camera.type() == "Camera"
    assert workspace.getCameras() == ["cam"] and workspace.getCamera("cam") is camera
    assert any(link is camera._getBaseLink() for link in origin_children(workspace))
    assert list(camera.getProperties()) == ENTITY_SETTINGS + ["Camera Intrinsics"]
    prop = camera.getProperty("Camera Intrinsics")
    assert camera._intrinsics is prop and prop._type is CameraIntrinsics and prop._units == ""
    assert camera.getIntrinsics() is intrinsics and prop() is intrinsics
    camera.delete()
    assert workspace.getCameras() == [] and origin_children(workspace) == []


def test_file_is_joined_onto_the_resource_folder(workspace):
    absolute = Camera(workspace, "abs", os.path.join(constants.RESOURCE_PATH, D435I_FILE), None)
    relative = Camera(workspace, "rel", D435I_FILE, None)
    assert absolute._chain._getConfig() == relative._chain._getConfig()


@pytest.mark.parametrize("file, error", [
    (None, TypeError),
    ("realsense_description/d435i/missing.zdf", AssertionError),
    ("realsense_description/d435i/meshes", AssertionError),
])
def test_bad_file_registers_nothing(workspace, file, error):
    with pytest.raises(error):
        Camera(workspace, "cam", file, CameraIntrinsics())
    assert workspace.getCameras() == [] and origin_children(workspace) == []


def test_duplicate_name_keeps_the_first(workspace):
    first = Camera(workspace, "cam", D435I_FILE, None)
    with pytest.raises(NameError):
        Camera(workspace, "cam", D435I_FILE, None)
    assert workspace.getCamera("cam") is first
    assert [link is first._getBaseLink() for link in origin_children(workspace)] == [True]


def test_removal_goes_by_identity(workspace):
    first = Camera(workspace, "cam", D435I_FILE, None)
    workspace._reset()
    second = Camera(workspace, "cam", D435I_FILE, None)
    with pytest.raises(KeyError):
        first.delete()
    assert workspace.getCamera("cam") is second
    second.delete()
    with pytest.raises(KeyError):
        second.delete()


def test_missing_file_is_refused_under_optimisation(run_optimized):
    result = run_optimized(
        "from halvorn.camera import Camera\n"
        "from halvorn.workspace import Workspace\n"
        "workspace = Workspace()\n"
        "try:\n"
        "    Camera(workspace, 'cam', 'realsense_description/none.zdf', None)\n"
        "except AssertionError:\n"
        "    print('refused', workspace.getCameras())\n")
    assert result.stdout == "refused []\n", result.stderr


def test_other_kinds_may_share_the_name(workspace):
    camera = Camera(workspace, "shared", D435I_FILE, None)
    marker = VisualMarker(workspace, "shared")
    assert workspace.getCamera("shared") is camera and workspace.getFiducial("shared") is marker
    assert "  Cameras\n    'shared' (type=Camera)\n  Fiducials\n    'shared' (type=VisualMarker)\n" in str(workspace)


def test_intrinsics_setter_against_property_write(workspace):
    shared = CameraIntrinsics()
    first = Camera(workspace, "a", D435I_FILE, shared)
    second = Camera(workspace, "b", D435I_FILE, shared)
    first.getIntrinsics()._width(1280)
    assert second.getIntrinsics()._width() == 1280
    second.setIntrinsics(CameraIntrinsics(width=3))
    assert first.getIntrinsics() is shared and second.getIntrinsics()._width() == 3
    first.setIntrinsics("anything")
    assert first.getIntrinsics() == "anything"
    with pytest.raises(TypeError, match="Property 'Camera Intrinsics' expects"):
        first.getProperty("Camera Intrinsics")(42)
    assert first.getIntrinsics() == "anything"

    class Own(CameraIntrinsics):
        pass

    own = Own()
    first.getProperty("Camera Intrinsics")(own)
    assert first.getIntrinsics() is own


def test_plain_camera_has_no_configuration(workspace):
    camera = Camera(workspace, "plain", D435I_FILE, CameraIntrinsics())
    with pytest.raises(TypeError, match="^Unsupported camera: plain$"):
        Camera._getConfig(camera)
    with pytest.raises(NotImplementedError):
        camera._setConfig(camera_pb2.CameraConfig())
    with pytest.raises(TypeError, match="expects a Camera"):
        Camera._getConfig(CameraIntrinsics())


def test_state_round_trips_through_set_base_pose(workspace):
    calls = []

    class Tracked(Camera):
        def setBasePose(self, pose):
            calls.append(pose)
            super().setBasePose(pose)

    source = Camera(workspace, "source", D435I_FILE, None)
    source.setBasePose(Pose([0.1, -0.2, 1.5], [0.0, 0.3, -0.4]))
    state = source._getState()
    assert isinstance(state, camera_pb2.CameraState)
    target = Tracked(workspace, "target", D435I_FILE, None)
    assert target._setState(state=state) is None
    assert len(calls) == 1 and target.getBasePose() is calls[0]
    np.testing.assert_allclose(target.getBasePose().toVector(), [0.1, -0.2, 1.5, 0.0, 0.3, -0.4])
    np.testing.assert_allclose(target._getBaseLink().getWorldPose().toVector(), source.getBasePose().toVector())


def test_constructor_that_fails_after_registering_leaves_nothing(workspace):
    class RefusesIntrinsics(Camera):
        def _register(self, property):
            if property._name == "Camera Intrinsics":
                raise RuntimeError("refused")
            return super()._register(property)

    with pytest.raises(RuntimeError, match="refused"):
        RefusesIntrinsics(workspace, "cam", D435I_FILE, None)
    assert workspace.getCameras() == [] and origin_children(workspace) == []
    assert Camera(workspace, "cam", D435I_FILE, None).name() == "cam"


def test_cell_of_cameras_is_collected():
    workspace = Workspace()
    camera = Camera(workspace, "cam", D435I_FILE, CameraIntrinsics())
    refs = [weakref.ref(obj) for obj in (workspace, camera, camera.getIntrinsics())]
    del camera, workspace
    gc.collect()
    assert [ref() for ref in refs] == [None, None, None]
