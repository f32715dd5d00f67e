import gc
import types
import weakref

import numpy as np
import pytest

from draxen.api import camera_pb2, math_pb2
from halvorn.camera import CameraIntrinsics
from halvorn.property import WithProperties, _WithConfig

SETTINGS = [  # display name, attribute, message field, declared type, units
    ("Width", "_width", "width", int, "px"),
    ("Height", "_height", "height", int, "px"),
    ("Focal Length (X)", "_focal_length_x", "focal_length_x", float, "px"),
    ("Focal Length (Y)", "_focal_length_y", "focal_length_y", float, "px"),
    ("Optical Center (X)", "_optical_center_x", "optical_center_x", float, "px"),
    ("Optical Center (Y)", "_optical_center_y", "optical_center_y", float, "px"),
    ("Distortion Coefficients", "_distortion_coefs", "distortion_coefs", np.ndarray, "-"),
]


def values(intrinsics):
    return [intrinsics.getProperty(name)() for name, *_ in SETTINGS]


def test_defaults():
    intrinsics = CameraIntrinsics()
    assert isinstance(intrinsics, WithProperties) and isinstance(intrinsics, _WithConfig)
    assert intrinsics.name() == "Camera Intrinsics" and intrinsics.type() == "CameraIntrinsics"
    assert list(intrinsics.getProperties()) == [name for name, *_ in SETTINGS]
    *scalars, coefs = values(intrinsics)
    assert scalars == [640, 480, 1000.0, 1000.0, 320.0, 240.0]
    assert [type(v) for v in scalars] == [int, int, float, float, float, float]
    np.testing.assert_array_equal(coefs, np.zeros(5))
    for name, attribute, _, declared, units in SETTINGS:
        prop = intrinsics.getProperty(name)
        assert getattr(intrinsics, attribute) is prop
        assert (prop._type, prop._units, prop._getter, prop._setter) == (declared, units, "internal", "internal")
        assert prop._min is None and prop._max is None


def test_positional_arguments_in_order():
    intrinsics = CameraIntrinsics("ir", 1, 2, 3, 4, 5, 6, [7])
    assert intrinsics.name() == "ir"
    assert values(intrinsics)[:6] == [1, 2, 3.0, 4.0, 5.0, 6.0]
    np.testing.assert_array_equal(intrinsics._distortion_coefs(), [7])


@pytest.mark.parametrize("argument, given, stored", [
    ("width", 640.9, 640),
    ("width", "800", 800),
    ("height", -3.7, -3),
    ("focal_length_x", 900, 900.0),
    ("focal_length_y", "12.5", 12.5),
    ("optical_center_x", np.int64(7), 7.0),
    ("optical_center_y", -1, -1.0),
])
def test_constructor_conversions(argument, given, stored):
    value = getattr(CameraIntrinsics(**{argument: given}), "_" + argument)()
    assert value == stored and type(value) is type(stored)


@pytest.mark.parametrize("argument, given, error", [
    ("width", "64O", ValueError),
    ("height", None, TypeError),
    ("focal_length_x", "fast", ValueError),
    ("optical_center_y", object(), TypeError),
])
def test_argument_that_does_not_convert(argument, given, error):
    with pytest.raises(error):
        CameraIntrinsics(**{argument: given})


def test_coefficients_are_a_new_array_for_every_object():
    given = np.array([0.1, 0.2])
    first, second, from_array = CameraIntrinsics(), CameraIntrinsics(), CameraIntrinsics(distortion_coefs=given)
    first._distortion_coefs()[0] = 9.0
    given[0] = 9.0
    assert second._distortion_coefs()[0] == 0 and CameraIntrinsics()._distortion_coefs()[0] == 0
    assert from_array._distortion_coefs()[0] == 0.1


@pytest.mark.parametrize("coefs", [[], [0.1, -0.2, 0.003, 0.0004], list(np.linspace(-1, 1, 8)),
                                   list(np.arange(14) * 0.5)])
def test_message_round_trip(coefs):
    source = CameraIntrinsics(name="source", width=-2, height=0, focal_length_x=-5.5, focal_length_y=0,
                              optical_center_x=-1e3, optical_center_y=1e9, distortion_coefs=coefs)
    message = source._getConfig()
    assert isinstance(message, camera_pb2.CameraIntrinsics)
    assert list(message.distortion_coefs.q) == coefs
    target = CameraIntrinsics(name="target")
    assert target._setConfig(config=message) is None
    assert target.name() == "target"
    assert values(target)[:6] == [-2, 0, -5.5, 0.0, -1e3, 1e9]
    assert [type(v) for v in values(target)[:2]] == [int, int]
    np.testing.assert_array_equal(target._distortion_coefs(), coefs)


@pytest.mark.parametrize("message", [
    camera_pb2.CameraIntrinsics(width=1),
    camera_pb2.CameraIntrinsics(width=1, distortion_coefs=math_pb2.VectorX()),
])
def test_message_without_coefficients_loads_an_empty_array(message):
    intrinsics = CameraIntrinsics()
    intrinsics._setConfig(message)
    assert intrinsics._width() == 1 and intrinsics._distortion_coefs().shape == (0,)


def test_property_write_checks_type_only():
    intrinsics = CameraIntrinsics()
    with pytest.raises(TypeError, match="Property 'Width' expects"):
        intrinsics.getProperty("Width")(12.5)
    with pytest.raises(TypeError, match="Property 'Distortion Coefficients' expects"):
        intrinsics._distortion_coefs([1, 2])
    assert intrinsics._width() == 640 and intrinsics._distortion_coefs().shape == (5,)
    intrinsics._width(-10)
    intrinsics._focal_length_x(-1.0)
    assert (intrinsics._width(), intrinsics._focal_length_x()) == (-10, -1.0)


def test_failed_load_changes_nothing():
    intrinsics = CameraIntrinsics()
    before = values(intrinsics)
    config = types.SimpleNamespace(width=1, height=2, focal_length_x=3.0, focal_length_y="four",
                                   optical_center_x=5.0, optical_center_y=6.0,
                                   distortion_coefs=types.SimpleNamespace(q=[1.0]))
    with pytest.raises(TypeError, match="Property 'Focal Length \\(Y\\)' expects"):
        intrinsics._setConfig(config)
    after = values(intrinsics)
    assert after[:6] == before[:6] and after[6] is before[6]


def test_subclass_and_collection():
    class Wide(CameraIntrinsics):
        def __init__(self):
            super().__init__(name="wide", width=1920)

    wide = Wide()
    assert (wide.type(), wide.name(), wide._width()) == ("Wide", "wide", 1920)
    ref = weakref.ref(wide)
    del wide
    gc.collect()
    assert ref() is None
