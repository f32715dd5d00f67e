import pytest
from draxen.api import execution_pb2, trajectory_pb2

from halvorn import behavior, constants
from halvorn.behavior import InterpolationType, RankingStrategy, TerminationCriteria

# Each enumeration, the message enumeration that carries it, and its members with their values.
ENUMS = [
    (InterpolationType, trajectory_pb2.InterpolationType, [("JOINT", 0), ("TOOL", 1)]),
    (RankingStrategy, execution_pb2.RankingStrategy,
     [("RANDOM", 0), ("MINIMUM_TIME", 1), ("MINIMUM_TOOL_ORIENTATION_CHANGE", 2), ("MINIMUM_TOOL_POSITION_CHANGE", 3)]),
]
MEMBERS = [(cls, message, member) for cls, message, _ in ENUMS for member in cls]

# Argument, display name, default, units, the upper bound's constant.
CRITERIA = [
    ("timeout_window_s", "Timeout Window", 0.5, "s", "PROP_MAX_TIMEOUT_S"),
    ("time_to_completion_s", "Time to Completion", 0.2, "s", "PROP_MAX_COMPLETION_TIME_S"),
    ("joint_position_tol", "Joint Position Tol", 0.1, "rad | m", "PROP_MAX_JOINT_POS_TOL"),
    ("linear_tool_pose_tol", "Linear Tool Pose Tol", 0.005, "m", "PROP_MAX_LIN_TOOL_POS_TOL_M"),
    ("angular_tool_pose_tol", "Angular Tool Pose Tol", 0.1, "rad", "PROP_MAX_ANG_TOOL_POS_TOL_RAD"),
]
ARGUMENTS = [row[0] for row in CRITERIA]


def five(criteria):
    return [p() for p in criteria.getProperties().values()]


@pytest.mark.parametrize("cls, message, members", ENUMS)
def test_the_enumerations_and_their_members(cls, message, members):
    assert [(m.name, m.value) for m in cls] == members
    assert cls.__module__ == "halvorn.behavior" and cls.__qualname__ == cls.__name__
    assert set(message.keys()) >= {name for name, _ in members}


@pytest.mark.parametrize("cls, message, member", MEMBERS)
def test_members_travel_by_name(cls, message, member):
    number = member._getConfig()
    assert number == message.Value(member.name)
    assert cls._CreateFromConfig(number) is member and cls._CreateFromConfig(config=number) is member
    for other in cls:
        assert member._setConfig(config=other._getConfig()) is None
    assert cls[member.name] is member


@pytest.mark.parametrize("cls", [InterpolationType, RankingStrategy])
def test_a_number_the_message_does_not_define_is_refused(cls):
    first = next(iter(cls))
    for load in (cls._CreateFromConfig, first._setConfig):
        with pytest.raises(ValueError):
            load(99)


def test_criteria_with_their_defaults():
    criteria = TerminationCriteria()
    assert criteria.name() == "Termination Criteria" and criteria.type() == "TerminationCriteria"
    assert list(criteria.getProperties()) == [row[1] for row in CRITERIA]
    for argument, display, default, units, upper in CRITERIA:
        prop = getattr(criteria, "_" + argument)
        assert criteria.getProperty(display) is prop and prop() == default
        assert (prop._type, prop._units, prop._min, prop._max) == (float, units, 0, getattr(behavior, upper))
        assert (prop._getter, prop._setter, prop._options, prop._help) == ("internal", "internal", None, None)
    assert criteria._getConfig() == execution_pb2.TerminationCriteria(
        **{row[0]: row[2] for row in CRITERIA})


def test_criteria_store_floats_of_their_arguments_unbounded():
    criteria = TerminationCriteria("Fast", 2, 1, 3, 10 ** 6, True)
    assert criteria.name() == "Fast" and five(criteria) == [2.0, 1.0, 3.0, 1e6, 1.0]
    assert all(type(v) is float for v in five(criteria))


@pytest.mark.parametrize("argument", ARGUMENTS)
@pytest.mark.parametrize("value", [0, -0.5, -1e9])
def test_criteria_of_zero_or_below_are_refused(argument, value):
    with pytest.raises(AssertionError) as error:
        TerminationCriteria(**{argument: value})
    assert str(error.value) == ""


@pytest.mark.parametrize("argument", ARGUMENTS)
def test_a_criterion_that_does_not_compare_with_zero_fails_the_comparison(argument):
    with pytest.raises(TypeError, match="'>' not supported"):
        TerminationCriteria(**{argument: "fast"})


def test_an_unset_message_loads_as_zeros():
    criteria = TerminationCriteria._CreateFromConfig(execution_pb2.TerminationCriteria())
    assert type(criteria) is TerminationCriteria and five(criteria) == [0.0] * 5


def test_criteria_round_trip_under_the_default_name():
    fast = TerminationCriteria("Fast", 2, 1, 0.3, 0.01, 0.2)
    copy = TerminationCriteria._CreateFromConfig(config=fast._getConfig())
    assert copy.name() == "Termination Criteria" and five(copy) == five(fast)


@pytest.mark.parametrize("side", ["lower", "upper"])
@pytest.mark.parametrize("failing", range(len(CRITERIA)))
def test_a_load_with_one_criterion_beyond_its_bound_changes_none(failing, side):
    argument, display, _, _, upper = CRITERIA[failing]
    fields = {row[0]: 0.001 * (i + 1) for i, row in enumerate(CRITERIA)}
    fields[argument] = -0.5 if side == "lower" else getattr(constants, upper) * 2
    criteria = TerminationCriteria()
    held = [p._data for p in criteria.getProperties().values()]
    with pytest.raises(ValueError, match=f"^Value not within property '{display}' {side} bound$"):
        criteria._setConfig(execution_pb2.TerminationCriteria(**fields))
    assert all(p._data is data for p, data in zip(criteria.getProperties().values(), held))
    assert five(criteria) == [row[2] for row in CRITERIA]
    with pytest.raises(ValueError, match=f"'{display}' {side} bound"):
        TerminationCriteria._CreateFromConfig(execution_pb2.TerminationCriteria(**fields))


def test_criteria_bounds_are_read_when_built(monkeypatch):
    monkeypatch.setattr(constants, "PROP_MAX_TIMEOUT_S", 7.0)
    assert TerminationCriteria()._timeout_window_s._max == 7.0
