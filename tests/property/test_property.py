import enum
from typing import Dict, List, Literal, Optional, Sequence, Set, Tuple, Union

import numpy as np
import pytest

from halvorn.pose import Pose
from halvorn.property import Property

FIELDS = ("_name", "_type", "_data", "_getter", "_setter", "_units", "_min", "_max", "_options", "_help")


class Corner(enum.Enum):
    LOW = 0
    HIGH = 1


class Owner:
    """Accessor methods as model classes register them, with a record of the calls."""

    def __init__(self, value=0.0):
        self.value = value
        self.calls = []

    def get(self):
        self.calls.append("get")
        return self.value

    def set(self, value):
        self.calls.append(("set", value))
        self.value = value


def fields(p):
    return tuple(getattr(p, f) for f in FIELDS)


# --- the record -----------------------------------------------------------------------------------

def test_constructor_takes_the_ten_fields_by_position_and_keyword():
    getter, setter, options = (lambda: 1), (lambda v: None), (lambda: [1])
    values = ("Speed", float, 0.5, getter, setter, "m", 0.0, 1.0, options, "help")
    assert fields(Property(*values)) == values
    assert fields(Property(**dict(zip(FIELDS, values)))) == values
    assert fields(Property("Speed", float, 0.5)) == ("Speed", float, 0.5, "internal", None, "", None, None, None, None)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (("Speed",), {"_type": float}),
    (tuple(range(11)), {}),
    (("Speed", float, 0.5), {"_name": "again"}),
    (("Speed", float, 0.5), {"name": "x"}),
])
def test_constructor_rejects_bad_arguments(args, kwargs):
    with pytest.raises(TypeError):
        Property(*args, **kwargs)


def test_constructor_checks_nothing():
    p = Property(_name="Count", _type=int, _data="not an int", _min=5, _max=1, _getter=None, _setter=42)
    assert p._data == "not an int" and p._min == 5 and p._setter == 42


def test_text_form_names_every_field_in_order():
    assert repr(Property("Speed", float, 0.5, _units="m")) == (
        "Property(_name='Speed', _type=<class 'float'>, _data=0.5, _getter='internal', _setter=None, "
        "_units='m', _min=None, _max=None, _options=None, _help=None)")


def test_equality_is_field_wise_and_a_bool_with_array_fields():
    def make(data, top=2.0):
        return Property("Limits", np.ndarray, data, _min=np.zeros(3), _max=np.full(3, top))

    same = make(np.arange(3.0)) == make(np.arange(3.0))
    assert same is True
    assert (make(np.arange(3.0)) == make(np.arange(3.0) + 1)) is False
    assert (make(np.arange(3.0)) != make(np.arange(3.0), top=3.0)) is True
    assert Property("A", int, 1) != Property("B", int, 1)
    assert Property("A", int, 1) != ("A", int, 1)


def test_a_property_has_no_hash():
    p = Property("A", int, 1)
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(TypeError):
        {p}


# --- attributes -----------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, expected", [
    ({}, dict(name="A", units="", min=None, max=None, bounded=False, type=int, mutable=False, options=None)),
    (dict(_units="rad | m", _min=0, _max=5, _setter="internal"),
     dict(units="rad | m", min=0, max=5, bounded=True, mutable=True)),
    (dict(_min=0), dict(min=0, max=None, bounded=False)),
    (dict(_max=0), dict(min=None, max=0, bounded=False)),
    (dict(_setter=print), dict(mutable=True)),
    (dict(_options=lambda: ["x", "y"]), dict(options=["x", "y"])),
])
def test_read_only_attributes(kwargs, expected):
    p = Property("A", int, 1, **kwargs)
    assert {k: getattr(p, k) for k in expected} == expected


@pytest.mark.parametrize("attribute", ["name", "units", "min", "max", "bounded", "type", "mutable", "options"])
def test_read_only_attributes_cannot_be_assigned(attribute):
    p = Property("A", int, 1)
    with pytest.raises(AttributeError):
        setattr(p, attribute, 2)
    assert fields(p) == fields(Property("A", int, 1))


def test_value_cannot_be_deleted():
    p = Property("A", int, 1)
    with pytest.raises(AttributeError):
        del p.value
    assert p.value == 1


def test_options_are_computed_afresh_on_every_read():
    robots = ["ur5e"]
    p = Property("Robot", str, "ur5e", _options=lambda: list(robots))
    assert p.options == ["ur5e"]
    robots.append("panda")
    assert p.options == ["ur5e", "panda"]


# --- the read and write rules of every getter and setter combination -----------------------------

# getter, setter (by kind), what a read gives, and what a write of 2.0 does: the error text, or
# where the value ends up.
COMBINATIONS = [
    ("internal", "internal", "data", "data"),
    ("callable", "callable", "getter", "setter"),
    ("callable", None, "getter", "Property 'Speed' is not mutable"),
    ("internal", "callable", "data", "data"),
    ("internal", None, "data", "data"),
    (None, "callable", "Property 'Speed' is not accessible", "setter"),
    (None, None, "Property 'Speed' is not accessible", "Property 'Speed' is not mutable"),
    (None, "internal", "Property 'Speed' is not accessible", "str"),
]


def combination(getter_kind, setter_kind):
    owner = Owner(value=7.0)
    kinds = {"internal": "internal", "callable": None, None: None}
    getter = owner.get if getter_kind == "callable" else kinds[getter_kind]
    setter = owner.set if setter_kind == "callable" else kinds[setter_kind]
    return owner, Property("Speed", float, 1.0, _getter=getter, _setter=setter)


@pytest.mark.parametrize("getter_kind, setter_kind, read, write", COMBINATIONS)
def test_read_rule(getter_kind, setter_kind, read, write):
    owner, p = combination(getter_kind, setter_kind)
    if read.startswith("Property"):
        with pytest.raises(TypeError, match=f"^{read}$"):
            p()
        with pytest.raises(TypeError, match=f"^{read}$"):
            p.value
        return
    expected = {"data": 1.0, "getter": 7.0}[read]
    assert p() == expected and p.value == expected and p(None) == expected and p(value=None) == expected
    assert owner.calls == (["get"] * 4 if read == "getter" else [])


@pytest.mark.parametrize("getter_kind, setter_kind, read, write", COMBINATIONS)
def test_write_rule(getter_kind, setter_kind, read, write):
    owner, p = combination(getter_kind, setter_kind)
    if write.startswith("Property"):
        with pytest.raises(TypeError, match=f"^{write}$"):
            p(2.0)
        assert p._data == 1.0 and owner.calls == []
        return
    if write == "str":  # a setter that is the text "internal" is called, and a text cannot be
        with pytest.raises(TypeError, match="not callable"):
            p(2.0)
        return
    assert p(2.0) is None
    if write == "data":
        assert p._data == 2.0 and owner.calls == []  # an "internal" getter never consults the setter
    else:
        assert p._data == 1.0 and owner.calls == [("set", 2.0)] and owner.value == 2.0


def test_wrongly_typed_write_without_setter_reports_the_type():
    owner, p = combination("callable", None)
    with pytest.raises(TypeError, match="^Property 'Speed' expects <class 'float'>$"):
        p("fast")


def test_an_internal_setter_may_write_its_own_property():
    # As a robot's "Attached Effector": the setter writes the property, which must not call it again.
    calls = []

    def attach(name):
        calls.append(name)
        p(name)

    p = Property("Attached Effector", str, "", _setter=attach)
    p("gripper")
    assert p() == "gripper" and calls == []
    attach("other")
    assert p() == "other" and calls == ["other"]


@pytest.mark.parametrize("value", [0, False, "", 0.0, [], np.zeros(0)])
def test_falsy_values_are_written_only_none_reads(value):
    p = Property("Anything", object, "before")
    assert p(value) is None
    assert p._data is value


@pytest.mark.parametrize("declared, accepted", [(Optional[int], True), (int, False), (type(None), True)])
def test_none_is_written_only_by_assigning_value(declared, accepted):
    p = Property("Count", declared, 3)
    assert p(None) == 3 and p._data == 3
    if accepted:
        p.value = None
        assert p._data is None
    else:
        with pytest.raises(TypeError, match="^Property 'Count' expects <class 'int'>$"):
            p.value = None
        assert p._data == 3


@pytest.mark.parametrize("part", ["_getter", "_setter", "_options"])
def test_errors_of_the_callables_pass_through(part):
    def boom(*args):
        raise LookupError("from the owner")

    p = Property("Speed", float, 1.0, _getter=boom, _setter=boom, _options=boom)
    action = {"_getter": lambda: p(), "_setter": lambda: p(2.0), "_options": lambda: p.options}[part]
    with pytest.raises(LookupError, match="from the owner"):
        action()


# --- the type check -------------------------------------------------------------------------------

TYPE_CASES = [
    (int, 3, True), (int, True, True), (int, 3.0, False), (int, "3", False),
    (float, 2.5, True), (float, 2, True), (float, np.float64(2.5), True), (float, "2.5", False),
    (bool, True, True), (bool, 1, False),
    (str, "", True), (str, b"x", False),
    (np.ndarray, np.zeros(3), True), (np.ndarray, [0, 0, 0], False),
    (Pose, Pose(), True), (Pose, [0] * 6, False),
    (Corner, Corner.LOW, True), (Corner, 0, False),
    (List[str], ["a", "b"], True), (List[str], ["a", 1], False), (List[str], ("a",), False),
    (List[float], [1, 2.5], True), (List[float], np.zeros(2), False),
    (Union[Corner, List[float]], [0.5], True), (Union[Corner, List[float]], Corner.HIGH, True),
    (Union[Corner, List[float]], "HIGH", False),
    (Optional[str], None, True), (Optional[str], 1, False),
    # Forms the installed typeguard accepts blindly or fails on for every value.
    (int | None, None, True), (int | None, 5, True), (int | None, "5", False),
    (List[int | None], [1, None], True), (List[int | None], [1, "x"], False),
    (Dict[str, float | None], {"a": None}, True), (Dict[str, float | None], {"a": "b"}, False),
    (Tuple[int | None, ...], (1, None), True), (Tuple[int | None, str], (1, 2), False),
    (Optional[List[str | int]], ["a", 1], True), (Optional[List[str | int]], [1.5], False),
    (Literal["xyz", "zyx"], "xyz", True), (Literal["xyz", "zyx"], "abc", False), (Literal[1], True, False),
    (Sequence[float], [1.0, 2], True), (Sequence[float], (1.0,), True), (Sequence[float], ["a"], False),
    (Sequence[float], 1.0, False),
    (Set[str], {"a"}, True), (Set[str], {1}, False), (set[str], {"a"}, True), (Set[str], ["a"], False),
]


@pytest.mark.parametrize("declared, value, accepted", TYPE_CASES)
def test_type_check(declared, value, accepted):
    p = Property("Setting", declared, "before")
    if accepted:
        p.value = value
        assert p._data is value
        return
    with pytest.raises(TypeError) as info:
        p.value = value
    assert str(info.value) == f"Property 'Setting' expects {declared}"
    assert isinstance(info.value.__context__, TypeError)  # the check's own failure
    assert p._data == "before"


class Unanswerable(type):
    def __instancecheck__(cls, instance):
        raise RuntimeError("cannot tell")


class Odd(metaclass=Unanswerable):
    pass


def test_any_failure_of_the_check_becomes_the_type_error():
    p = Property("Odd", Odd, None)
    with pytest.raises(TypeError, match="^Property 'Odd' expects ") as info:
        p(1)
    assert isinstance(info.value.__context__, RuntimeError)
    assert p._data is None


# --- bounds ---------------------------------------------------------------------------------------

BOUND_CASES = [
    # declared, min, max, value, expected error (None: accepted)
    (float, 0.0, 1.0, 0.0, None),
    (float, 0.0, 1.0, 1.0, None),
    (float, 0.0, 1.0, -1e-9, "lower"),
    (float, 0.0, 1.0, 1.0 + 1e-9, "upper"),
    (float, 0.0, None, 1e9, None),
    (float, 0.0, None, -1.0, "lower"),
    (float, None, 0.0, 1.0, "upper"),
    (float, 0.0, 1.0, float("nan"), "lower"),
    (np.ndarray, 0.0, 1.0, np.array([0.0, 0.5, 1.0]), None),
    (np.ndarray, 0.0, 1.0, np.array([0.0, 1.5]), "upper"),
    (np.ndarray, 0.0, 1.0, np.array([-0.5, 0.5]), "lower"),
    (np.ndarray, np.array([0, 1]), np.array([1, 2]), np.array([1, 1]), None),
    (np.ndarray, np.array([0, 1]), np.array([1, 2]), np.array([0.5, 0.5]), "lower"),
    (np.ndarray, np.array([0, 1]), np.array([1, 2]), np.array([1, 2.5]), "upper"),
    (np.ndarray, 0.0, 1.0, np.zeros(0), None),
    (List[float], [0, 0], [1, 1], [1, 0], None),
    (List[float], [0, 0], [1, 1], [1, 2], "upper"),
]


@pytest.mark.parametrize("declared, low, high, value, error", BOUND_CASES)
def test_bounds_are_inclusive_and_element_wise(declared, low, high, value, error):
    p = Property("Limit", declared, "before", _min=low, _max=high)
    if error is None:
        p(value)
        assert p._data is value
        return
    with pytest.raises(ValueError, match=f"^Value not within property 'Limit' {error} bound$"):
        p(value)
    assert p._data == "before"


@pytest.mark.parametrize("value, low", [((1, 2), 0), (1.0, np.zeros(2)), ("a", 0)])
def test_an_error_of_the_bound_test_passes_through(value, low):
    p = Property("Limit", object, "before", _min=low)
    with pytest.raises(ValueError, match="^Bounds not supported for Value "):
        p(value)
    assert p._data == "before"


def test_checks_run_in_order_type_bounds_mutability():
    owner = Owner()
    p = Property("Speed", float, 1.0, _getter=owner.get, _min=0.0, _max=1.0)
    with pytest.raises(TypeError, match="expects"):
        p("fast")
    with pytest.raises(ValueError, match="lower bound"):
        p(-1.0)
    with pytest.raises(ValueError, match="upper bound"):
        p(2.0)
    with pytest.raises(TypeError, match="not mutable"):
        p(0.5)
    assert owner.calls == []


def test_calling_a_subclass_uses_its_value():
    class Doubled(Property):
        @property
        def value(self):
            return 2 * self._data

        @value.setter
        def value(self, new):
            self._data = new + 1

    prop = Doubled("Speed", int, 3)
    assert prop() == 6
    prop(4)
    assert prop._data == 5


def test_a_record_with_a_nan_field_equals_itself():
    prop = Property("Gain", float, float("nan"))
    assert prop == prop
    assert prop != Property("Gain", float, float("nan"))
