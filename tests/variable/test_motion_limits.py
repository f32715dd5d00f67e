import numpy as np
import pytest

from draxen.api import math_pb2, variable_pb2
from halvorn import constants
from halvorn import variable as variable_module
from halvorn.variable import MotionLimits, Variable

SETTINGS = [
    ("Joint Velocity", "_joint_velocity", "rad/s | m/s", "JOINT_VELOCITY_LIM"),
    ("Joint Acceleration", "_joint_acceleration", "rad/s\u00b2 | m/s\u00b2", "JOINT_ACCEL_LIM"),
    ("Tool Velocity", "_tool_velocity", "m/s, rad/s", "TOOL_VELOCITY_LIM"),
    ("Tool Acceleration", "_tool_acceleration", "m/s\u00b2, rad/s\u00b2", "TOOL_ACCEL_LIM"),
]


def bound(kind, setting):
    return getattr(constants, f"PROP_{kind}_{setting}")


def test_bounds_suit_their_use():
    # A move lasts the displacement divided by the joint velocity limit; tool limits default to 0.
    assert bound("MIN", "JOINT_VELOCITY_LIM") > 0
    assert bound("MIN", "TOOL_VELOCITY_LIM") <= 0 and bound("MIN", "TOOL_ACCEL_LIM") <= 0
    for *_, setting in SETTINGS:
        assert 0 <= bound("MIN", setting) < bound("MAX", setting) < np.inf
        assert getattr(variable_module, f"PROP_MAX_{setting}") == bound("MAX", setting)


@pytest.mark.parametrize("display, attribute, units, setting", SETTINGS)
def test_a_bound_set_in_the_constants_module_holds_from_the_next_limits_on(project, monkeypatch, display, attribute,
                                                                           units, setting):
    earlier = getattr(MotionLimits(project, "earlier"), attribute)
    low, high = bound("MIN", setting), bound("MAX", setting)
    monkeypatch.setattr(constants, f"PROP_MIN_{setting}", low + 0.5)  # undone after the test
    monkeypatch.setattr(constants, f"PROP_MAX_{setting}", high * 2)
    later = getattr(MotionLimits(project, "later"), attribute)
    assert (later._min, later._max) == (low + 0.5, high * 2) and (earlier._min, earlier._max) == (low, high)


def test_defaults(project):
    limits = MotionLimits(project, "Limits")
    assert isinstance(limits, Variable) and limits.type() == "MotionLimits"
    assert project.variables().getMotionLimit("Limits") is limits
    assert list(limits.getProperties()) == [name for name, *_ in SETTINGS]
    for name, attribute, units, setting in SETTINGS:
        prop = limits.getProperty(name)
        assert getattr(limits, attribute) is prop
        assert (prop._type, prop._units, prop._getter, prop._setter, prop._options, prop._help) == (
            np.ndarray, units, "internal", "internal", None, None)
        assert (prop._min, prop._max) == (bound("MIN", setting), bound("MAX", setting))
    assert limits._joint_velocity().shape == limits._joint_acceleration().shape == (0,)
    for attribute in ("_tool_velocity", "_tool_acceleration"):
        value = getattr(limits, attribute)()
        assert value.dtype.kind == "i" and value.tolist() == [0] * 6
    other = MotionLimits(project, "Other")
    assert all(a() is not b() for a, b in zip(limits.getProperties().values(), other.getProperties().values()))
    assert limits._getConfig() == variable_pb2.MotionLimits(
        joint_velocity=math_pb2.VectorX(), joint_acceleration=math_pb2.VectorX(),
        tool_velocity=math_pb2.Spatial3(linear=math_pb2.Vector3(), angular=math_pb2.Vector3()),
        tool_acceleration=math_pb2.Spatial3(linear=math_pb2.Vector3(), angular=math_pb2.Vector3()))


def test_arrays_are_copies_and_read_as_stored(project):
    velocity = [1.0, 2.0]
    limits = MotionLimits(project, "Limits", joint_velocity=velocity, joint_acceleration=np.array([3.0, 4.0]))
    velocity[0] = 9.0
    stored = limits._joint_velocity()
    assert stored.tolist() == [1.0, 2.0] and limits._joint_velocity() is stored
    stored[0] = 1e9  # in place: no bound check
    assert limits._joint_velocity()[0] == 1e9


@pytest.mark.parametrize("arguments", [
    {"joint_velocity": [1.0] * 6, "joint_acceleration": [1.0] * 5},
    {"tool_velocity": [0] * 5},
    {"tool_velocity": [0] * 7},
    {"tool_acceleration": []},
])
def test_length_checks(project, arguments):
    with pytest.raises(AssertionError):
        MotionLimits(project, "Limits", **arguments)


def test_length_checks_hold_under_optimisation(run_optimized):
    result = run_optimized(
        "from halvorn.variable import MotionLimits, Variables\n"
        "class Project:\n"
        "    def __init__(self): self.box = Variables(self)\n"
        "    def variables(self): return self.box\n"
        "project = Project()\n"
        "for arguments in ({'joint_velocity': [1.0]}, {'tool_velocity': [0] * 5}, {'tool_acceleration': [0] * 7}):\n"
        "    try:\n"
        "        MotionLimits(project, 'Limits', **arguments)\n"
        "    except AssertionError:\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit('accepted ' + repr(arguments))\n"
        "assert not project.box.getVariables()\n")
    assert result.returncode == 0, result.stdout + result.stderr


def test_tool_limits_in_their_message_and_back(project):
    velocity = [0.1, 0.2, 0.3, 1.0, 2.0, 3.0]
    limits = MotionLimits(project, "Limits", [1.0, 2.0], [3.0, 4.0], velocity, [1, 1, 1, 2, 2, 2])
    config = limits._getConfig()
    assert config.tool_velocity.linear == math_pb2.Vector3(x=0.1, y=0.2, z=0.3)
    assert config.tool_velocity.angular == math_pb2.Vector3(x=1.0, y=2.0, z=3.0)
    copy = MotionLimits._CreateFromConfig(project, config, "Copy")
    assert project.variables().getMotionLimit("Copy") is copy
    for (a, b) in zip(limits.getProperties().values(), copy.getProperties().values()):
        np.testing.assert_array_equal(a(), b())
    assert copy._tool_velocity().tolist() == velocity


def limits_message(joint_velocity=(1.0,), joint_acceleration=(1.0,), tool_velocity=(0,) * 6,
                   tool_acceleration=(0,) * 6):
    def spatial(values):
        return math_pb2.Spatial3(linear=math_pb2.Vector3(x=values[0], y=values[1], z=values[2]),
                                 angular=math_pb2.Vector3(x=values[3], y=values[4], z=values[5]))
    return variable_pb2.MotionLimits(joint_velocity=math_pb2.VectorX(q=joint_velocity),
                                     joint_acceleration=math_pb2.VectorX(q=joint_acceleration),
                                     tool_velocity=spatial(tool_velocity), tool_acceleration=spatial(tool_acceleration))


def test_loads_at_the_bounds_and_of_any_lengths(project):
    limits = MotionLimits(project, "Limits")
    low, high = bound("MIN", "JOINT_VELOCITY_LIM"), bound("MAX", "JOINT_VELOCITY_LIM")
    tool = bound("MAX", "TOOL_VELOCITY_LIM")
    limits._setConfig(limits_message(joint_velocity=[low, high], joint_acceleration=[1.0] * 3,
                                     tool_velocity=[tool] * 6))
    assert limits._joint_velocity().tolist() == [low, high] and len(limits._joint_acceleration()) == 3
    limits._setConfig(config=MotionLimits(project, "Default")._getConfig())


@pytest.mark.parametrize("field, values, text", [
    ("tool_velocity", [0, 0, 0, 0, 0, bound("MAX", "TOOL_VELOCITY_LIM") * 1.01],
     "Value not within property 'Tool Velocity' upper bound"),
    ("tool_acceleration", [0, 0, -0.1, 0, 0, 0], "Value not within property 'Tool Acceleration' lower bound"),
    ("joint_velocity", [1.0, 0.0], "Value not within property 'Joint Velocity' lower bound"),
])
def test_a_limit_beyond_its_bound_changes_nothing(project, field, values, text):
    limits = MotionLimits(project, "Limits", [1.0], [2.0], [0.5] * 6, [0.5] * 6)
    before = [prop() for prop in limits.getProperties().values()]
    # The fields before the failing one are valid new values: they must not stay either.
    message = limits_message(**{"joint_velocity": [2.0], "joint_acceleration": [3.0, 4.0], field: values})
    with pytest.raises(ValueError) as raised:
        limits._setConfig(message)
    assert str(raised.value) == text
    assert all(prop() is old for prop, old in zip(limits.getProperties().values(), before))
    with pytest.raises(ValueError):
        MotionLimits._CreateFromConfig(project=project, config=message, name="Copy")
    assert list(project.variables().getVariables()) == ["Limits"]


def test_writes_check_type_and_bounds(project):
    limits = MotionLimits(project, "Limits")
    with pytest.raises(TypeError, match="^Property 'Joint Velocity' expects"):
        limits._joint_velocity([1.0])
    with pytest.raises(ValueError, match="upper bound$"):
        limits._joint_velocity(np.array([1e9]))
    assert limits._joint_velocity().shape == (0,)
    limits._tool_velocity(np.zeros(5))  # a written array is not checked for length
    with pytest.raises(AssertionError):
        limits._getConfig()
