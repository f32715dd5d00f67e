"""What a camera adds to a node: its intrinsics. What every node kind shares is in tests/node/test_node_kinds.py."""
import pytest

from halvorn.camera import Camera, CameraIntrinsics

D435I_FILE = "realsense_description/d435i/d435i.zdf"
ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]


def test_the_intrinsics_are_a_setting(workspace):
    intrinsics = CameraIntrinsics()
    camera = Camera(workspace, "cam", D435I_FILE, intrinsics)
    assert list(camera.getProperties()) == ENTITY_SETTINGS + ["Camera Intrinsics"]
    prop = camera.getProperty("Camera Intrinsics")
    assert camera._intrinsics is prop and prop._type is CameraIntrinsics and prop._units == ""
    assert camera.getIntrinsics() is intrinsics and prop() is intrinsics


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

