import gc
import weakref

import pytest

from draxen.api import camera_pb2, math_pb2
from halvorn import camera as camera_module
from halvorn import constants
from halvorn.camera import Camera, CameraIntrinsics, RealsenseD405, RealsenseD435i
from halvorn.workspace import Workspace

PRESETS = [  # class, member of CameraConfig, the other member, kind message
    (RealsenseD435i, "realsense_d435i", "realsense_d405", camera_pb2.RealsenseD435i),
    (RealsenseD405, "realsense_d405", "realsense_d435i", camera_pb2.RealsenseD405),
]
CLASSES = [preset[0] for preset in PRESETS]
DEVICE_SETTINGS = ["Serial Number", "Frame Rate", "Minimum Depth", "Maximum Depth"]


def settings(camera):
    return (camera.getSerialNumber(), camera.getFrameRateFps(), camera.getMinDepthM(), camera.getMaxDepthM())


def test_constants_suit_the_devices():
    assert constants.PROP_MIN_FPS <= 30 <= constants.PROP_MAX_FPS and constants.PROP_MIN_FPS >= 1
    assert constants.PROP_MIN_DEPTH_M <= 0 < 10 <= constants.PROP_MAX_DEPTH_M
    for name in ("RESOURCE_PATH", "PROP_MIN_FPS", "PROP_MAX_FPS", "PROP_MIN_DEPTH_M", "PROP_MAX_DEPTH_M"):
        assert getattr(camera_module, name) == getattr(constants, name)


@pytest.mark.parametrize("cls, member, other, kind", PRESETS)
def test_defaults(workspace, cls, member, other, kind):
    camera = cls(workspace=workspace, name="cam")
    assert isinstance(camera, Camera) and workspace.getCamera("cam") is camera
    assert settings(camera) == ("", 30, 0, 10)
    assert [type(v) for v in settings(camera)] == [str, int, int, int]
    assert list(camera.getProperties())[4:] == ["Camera Intrinsics"] + DEVICE_SETTINGS
    assert camera._getConfig() == kind(serial_number="", frame_rate_fps=30, min_depth_m=0, max_depth_m=10)
    fps = camera.getProperty("Frame Rate")
    assert (fps._type, fps._units, fps._min, fps._max) == (int, "fps", constants.PROP_MIN_FPS, constants.PROP_MAX_FPS)
    for name in ("Minimum Depth", "Maximum Depth"):
        depth = camera.getProperty(name)
        assert (depth._type, depth._units, depth._min, depth._max) == (
            float, "m", constants.PROP_MIN_DEPTH_M, constants.PROP_MAX_DEPTH_M)
    serial = camera._serial_number
    assert (serial._type, serial._min, serial._max) == (str, None, None)


@pytest.mark.parametrize("display, suffix", [("Frame Rate", "FPS"), ("Minimum Depth", "DEPTH_M"),
                                             ("Maximum Depth", "DEPTH_M")])
def test_a_bound_set_in_the_constants_module_holds_from_the_next_camera_on(workspace, monkeypatch, display, suffix):
    earlier = RealsenseD435i(workspace, "earlier").getProperty(display)
    low, high = getattr(constants, "PROP_MIN_" + suffix), getattr(constants, "PROP_MAX_" + suffix)
    monkeypatch.setattr(constants, "PROP_MIN_" + suffix, low + 1)  # undone after the test
    monkeypatch.setattr(constants, "PROP_MAX_" + suffix, high * 2)
    later = RealsenseD405(workspace, "later").getProperty(display)
    assert (later._min, later._max) == (low + 1, high * 2) and (earlier._min, earlier._max) == (low, high)


def test_each_class_shares_one_default_intrinsics(workspace):
    d435i_a, d435i_b = RealsenseD435i(workspace, "a"), RealsenseD435i(workspace, "b")
    d405_a, d405_b = RealsenseD405(workspace, "c"), RealsenseD405(workspace, "d")
    assert d435i_a.getIntrinsics() is d435i_b.getIntrinsics()
    assert d405_a.getIntrinsics() is d405_b.getIntrinsics()
    assert d435i_a.getIntrinsics() is not d405_a.getIntrinsics()
    assert d435i_a.getIntrinsics()._width() == 640
    own = CameraIntrinsics()
    assert RealsenseD435i(workspace, "e", intrinsics=own).getIntrinsics() is own
    d435i_b.setIntrinsics(CameraIntrinsics())
    assert d435i_b.getIntrinsics() is not d435i_a.getIntrinsics()


def test_arguments_are_stored_as_given(workspace):
    camera = RealsenseD435i(workspace, "cam", 12345, None, 30.5, "near", -1)
    assert settings(camera) == (12345, 30.5, "near", -1) and camera.getIntrinsics() is None


@pytest.mark.parametrize("cls, member, other, kind", PRESETS)
def test_camera_config_sets_only_the_exact_class_member(workspace, cls, member, other, kind):
    camera = cls(workspace, "cam", serial_number="0042", intrinsics=CameraIntrinsics(width=848),
                 frame_rate_fps=90, min_depth_m=0.07, max_depth_m=0.5)
    config = Camera._getConfig(camera)
    assert isinstance(config, camera_pb2.CameraConfig)
    assert config.HasField(member) and not config.HasField(other)
    assert getattr(config, member) == kind(serial_number="0042", frame_rate_fps=90, min_depth_m=0.07, max_depth_m=0.5)
    assert config.intrinsics.width == 848


@pytest.mark.parametrize("cls", CLASSES)
def test_factory_rebuilds_with_new_intrinsics(workspace, cls):
    source = cls(workspace, "source", serial_number="sn", intrinsics=CameraIntrinsics(width=1280, distortion_coefs=[0.5]),
                 frame_rate_fps=15, min_depth_m=0.2, max_depth_m=3.0)
    config = Camera._getConfig(source)
    target = Workspace()
    first = Camera._CreateFromConfig(workspace=target, config=config, name="first")
    second = Camera._CreateFromConfig(target, config, "second")
    for rebuilt in (first, second):
        assert type(rebuilt) is cls and target.getCamera(rebuilt.name()) is rebuilt
        assert settings(rebuilt) == settings(source)
        assert rebuilt.getIntrinsics()._getConfig() == source.getIntrinsics()._getConfig()
    assert len({id(source.getIntrinsics()), id(first.getIntrinsics()), id(second.getIntrinsics())}) == 3


def test_factory_tests_the_d435i_member_first(workspace):
    config = camera_pb2.CameraConfig(realsense_d405=camera_pb2.RealsenseD405(serial_number="405"),
                                     realsense_d435i=camera_pb2.RealsenseD435i(serial_number="435"))
    camera = Camera._CreateFromConfig(workspace, config, "both")
    assert type(camera) is RealsenseD435i and camera.getSerialNumber() == "435"


def test_camera_without_intrinsics_rebuilds_its_own(workspace):
    camera = RealsenseD405(workspace, "cam", intrinsics=None)
    config = Camera._getConfig(camera)
    assert not config.HasField("intrinsics") and config.HasField("realsense_d405")
    rebuilt = Camera._CreateFromConfig(workspace, config, "rebuilt")
    assert type(rebuilt.getIntrinsics()) is CameraIntrinsics
    assert rebuilt.getIntrinsics()._getConfig() == camera_pb2.CameraIntrinsics(distortion_coefs=math_pb2.VectorX())


def bound_cases():
    """(display name, setter, message field, value, bound that refuses it or None, a start value inside)."""
    cases = []
    for display, setter, field, low, high, inside, start, step in [
        ("Frame Rate", "setFrameRateFps", "frame_rate_fps", constants.PROP_MIN_FPS, constants.PROP_MAX_FPS, 60, 25, 1),
        ("Minimum Depth", "setMinDepthM", "min_depth_m", constants.PROP_MIN_DEPTH_M, constants.PROP_MAX_DEPTH_M,
         1.5, 2.5, 0.001),
        ("Maximum Depth", "setMaxDepthM", "max_depth_m", constants.PROP_MIN_DEPTH_M, constants.PROP_MAX_DEPTH_M,
         1.5, 2.5, 0.001),
    ]:
        for value, refused in [(low - step, "lower"), (low, None), (inside, None), (high, None),
                               (high + step, "upper")]:
            cases.append((display, setter, field, value, refused, start))
    return cases


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("display, setter, field, value, refused, start", bound_cases())
def test_setters_store_and_property_writes_check(workspace, cls, display, setter, field, value, refused, start):
    camera = cls(workspace, "cam")
    prop = camera.getProperty(display)
    getattr(camera, setter)(value)
    assert prop() == value
    getattr(camera, setter)(start)
    camera._setConfig(type(camera._getConfig())(**{field: value}))
    assert prop() == value
    getattr(camera, setter)(start)
    if refused:
        with pytest.raises(ValueError, match=f"^Value not within property '{display}' {refused} bound$"):
            prop(value)
        assert prop() == start
    else:
        prop(value)
        assert prop() == value


@pytest.mark.parametrize("cls", CLASSES)
def test_property_writes_check_types_and_reach_overrides(workspace, cls):
    seen = []

    class Logged(cls):
        def setSerialNumber(self, serial):
            seen.append(serial)
            super().setSerialNumber(serial)

    camera = Logged(workspace, "cam")
    camera.getProperty("Serial Number")("A1")
    with pytest.raises(TypeError, match="Property 'Frame Rate' expects"):
        camera.getProperty("Frame Rate")(30.0)
    assert seen == ["A1"] and camera.getSerialNumber() == "A1" and camera.getFrameRateFps() == 30
    camera.setMinDepthM(5.0)
    camera.setMaxDepthM(1.0)
    camera.getProperty("Minimum Depth")(6.0)
    assert (camera.getMinDepthM(), camera.getMaxDepthM()) == (6.0, 1.0)


def test_the_description_files():
    assert RealsenseD435i.REL_ZDF_FILENAME == "realsense_description/d435i/d435i.zdf"
    assert RealsenseD405.REL_ZDF_FILENAME == "realsense_description/d405/d405.zdf"


def test_subclass_constructor_that_fails_leaves_the_name_free(workspace):
    class Broken(RealsenseD405):
        def __init__(self, workspace, name):
            super().__init__(workspace, name)
            raise RuntimeError("after registering")

    with pytest.raises(RuntimeError, match="after registering"):
        Broken(workspace, "cam")
    assert workspace.getCameras() == [] and workspace._getOriginLink().children() == []
    RealsenseD405(workspace, "cam")


@pytest.mark.parametrize("cls", CLASSES)
def test_presets_are_collected(cls):
    workspace = Workspace()
    camera = cls(workspace, "cam", intrinsics=CameraIntrinsics())
    refs = [weakref.ref(obj) for obj in (workspace, camera, camera.getIntrinsics())]
    del camera, workspace
    gc.collect()
    assert [ref() for ref in refs] == [None, None, None]
