import subprocess
import sys

import numpy as np
import pytest
from draxen.api import dynamics_pb2, math_pb2

from halvorn.dynamics import Inertia, Moments

MOMENT_FIELDS = ("xx", "yy", "zz", "xy", "xz", "yz")


def test_defaults():
    inertia = Inertia()
    assert inertia.center == [0, 0, 0] and inertia.mass == 1.0
    assert [getattr(inertia.moments, f) for f in MOMENT_FIELDS] == [0.001, 0.001, 0.001, 0.0, 0.0, 0.0]


def test_defaults_are_made_for_each_record():
    a, b = Inertia(), Inertia()
    a.center[0] = 5
    a.moments.xx = 9.0
    assert b.center == [0, 0, 0] and b.moments.xx == 0.001


def test_fields_by_position_and_keyword():
    moments = Moments(1, 2, 3, yz=6)
    assert [getattr(moments, f) for f in MOMENT_FIELDS] == [1, 2, 3, 0.0, 0.0, 6]
    inertia = Inertia([1, 2, 3], mass=2.5, moments=moments)
    assert inertia.center == [1, 2, 3] and inertia.mass == 2.5 and inertia.moments is moments
    with pytest.raises(TypeError):
        Moments(*range(7))
    with pytest.raises(TypeError):
        Inertia(centre=[0, 0, 0])


def test_record_text_equality_and_no_hash():
    assert repr(Moments()) == "Moments(xx=0.001, yy=0.001, zz=0.001, xy=0.0, xz=0.0, yz=0.0)"
    assert repr(Inertia()).startswith("Inertia(center=[0, 0, 0], mass=1.0, moments=Moments(xx=0.001")
    # A center read from a message is an array: equality still answers one bool (element-wise).
    assert (Inertia(center=np.array([1.0, 2, 3])) == Inertia(center=[1, 2, 3])) is True
    assert (Inertia(center=np.array([1.0, 2, 3])) == Inertia(center=[1, 2, 4])) is False
    assert Inertia(moments=Moments(xx=2)) != Inertia()
    for record in (Moments(), Inertia()):
        with pytest.raises(TypeError):
            hash(record)


def test_moments_round_trip():
    moments = Moments(1, 2, 3, 4, 5, 6)
    msg = moments._getConfig()
    assert isinstance(msg, dynamics_pb2.Moments)
    assert [getattr(msg, f) for f in MOMENT_FIELDS] == [1, 2, 3, 4, 5, 6]
    back = Moments()
    back._setConfig(config=msg)
    assert back == moments


def test_inertia_round_trip():
    inertia = Inertia(center=[0.1, -0.2, 0.3], mass=4.0, moments=Moments(1, 2, 3, 4, 5, 6))
    msg = inertia._getConfig()
    assert isinstance(msg, dynamics_pb2.Inertia)
    assert (msg.center.x, msg.center.y, msg.center.z, msg.mass, msg.moments.yz) == (0.1, -0.2, 0.3, 4.0, 6)
    back = Inertia()
    held = back.moments
    back._setConfig(config=msg)
    assert isinstance(back.center, np.ndarray) and back.center.dtype == np.float64
    np.testing.assert_array_equal(back.center, [0.1, -0.2, 0.3])
    assert back.mass == 4.0 and back == inertia
    assert back.moments is held and held.zz == 3  # updated in place, not replaced


def test_a_message_is_a_copy():
    inertia = Inertia()
    msg = inertia._getConfig()
    msg.mass = 7.0
    msg.moments.xx = 7.0
    msg.center.x = 7.0
    assert inertia.mass == 1.0 and inertia.moments.xx == 0.001 and inertia.center == [0, 0, 0]
    assert inertia._getConfig() is not inertia._getConfig()


def test_unset_message_fields_read_as_zeros():
    inertia = Inertia()
    inertia._setConfig(config=dynamics_pb2.Inertia())
    np.testing.assert_array_equal(inertia.center, [0, 0, 0])
    assert inertia.mass == 0.0 and inertia.moments == Moments(0, 0, 0)


def test_a_center_of_wrong_length_fails_the_conversion_check():
    with pytest.raises(AssertionError):
        Inertia(center=[0, 0])._getConfig()


def test_a_failed_apply_leaves_the_record_as_it_was():
    inertia = Inertia(center=[1, 2, 3], mass=2.0)
    inertia.moments = None  # nothing to take the moments message
    with pytest.raises(AttributeError):
        inertia._setConfig(config=dynamics_pb2.Inertia(center=math_pb2.Vector3(x=9), mass=9.0))
    assert inertia.center == [1, 2, 3] and inertia.mass == 2.0


def test_messages_nest_whatever_was_imported_first():
    # A message module imported before any halvorn module, then one whose messages hold it.
    code = ("from draxen.api import math_pb2\n"
            "import halvorn.conversions\n"
            "from draxen.api import dynamics_pb2\n"
            "from halvorn.dynamics import Inertia\n"
            "dynamics_pb2.Inertia(center=math_pb2.Vector3(x=1))\n"
            "Inertia(center=[1, 2, 3])._getConfig()\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
