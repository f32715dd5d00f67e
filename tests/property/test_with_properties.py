import gc
import weakref

import pytest

from halvorn.dynamics import Inertia, Moments, _Joint
from halvorn.pose import Pose
from halvorn.property import Property, WithProperties, _WithConfig, _WithState


class Arm(WithProperties, _WithConfig):
    """A model class as later modules write them: settings made in the constructor, accessor
    methods looked up on the instance so that a subclass's override is the one registered."""

    def __init__(self, name="arm"):
        super().__init__(name=name)
        self._base_pose = self._register(Property(
            _name="Base Pose", _type=Pose, _data=Pose(), _getter=self.getBasePose, _setter=self.setBasePose))
        self._speed = self._register(Property(_name="Speed", _type=float, _data=0.5, _setter="internal"))

    def getBasePose(self):
        return self._base_pose._data

    def setBasePose(self, pose):
        self._base_pose._data = pose

    def _getConfig(self):
        return "config of " + self.name()


class PresetArm(Arm):
    def setBasePose(self, pose):
        self.moved = True
        super().setBasePose(pose)


class SmallPresetArm(PresetArm):
    pass


class Node(Arm, _WithState):
    pass


def test_name_is_kept_exactly():
    assert WithProperties(name="").name() == ""
    assert WithProperties(name="Robot 1 ").name() == "Robot 1 "
    assert Arm(name="x").name() == "x"


@pytest.mark.parametrize("cls, expected", [
    (WithProperties, "WithProperties"), (Arm, "Arm"), (PresetArm, "PresetArm"), (SmallPresetArm, "SmallPresetArm"),
    (Node, "Node"),
])
def test_type_is_the_most_derived_class_name(cls, expected):
    obj = cls(name="a")
    assert obj.type() == expected


def test_name_and_registry_live_in_the_instance_dict():
    arm = Arm()
    assert arm.__dict__["_name"] == "arm"
    assert list(arm.__dict__["_property_registry"]) == ["Base Pose", "Speed"]
    assert arm.getProperties() is arm.__dict__["_property_registry"]


def test_register_returns_the_same_property_and_get_property_finds_it():
    owner = WithProperties(name="w")
    p = Property("Speed", float, 1.0)
    assert owner._register(p) is p
    assert owner.getProperty("Speed") is p
    with pytest.raises(KeyError) as info:
        owner.getProperty("Sped")
    assert info.value.args == ("Sped",)


def test_registry_is_the_live_map_in_first_registration_order():
    owner = WithProperties(name="w")
    registry = owner.getProperties()
    assert registry == {}
    first, other, second = Property("A", int, 1), Property("B", int, 2), Property("A", int, 3)
    for p in (first, other, second):
        owner._register(p)
    assert owner.getProperties() is registry
    assert list(registry) == ["A", "B"] and registry["A"] is second and owner.getProperty("A") is second
    del registry["B"]
    with pytest.raises(KeyError):
        owner.getProperty("B")


def test_a_subclass_override_is_the_accessor_that_the_property_calls():
    arm = PresetArm()
    arm._base_pose(Pose([1, 2, 3]))
    assert arm.moved and list(arm._base_pose().position()) == [1, 2, 3]
    with pytest.raises(TypeError, match="^Property 'Base Pose' expects <class 'halvorn.pose.Pose'>$"):
        arm.getProperty("Base Pose")([1, 2, 3])


@pytest.mark.parametrize("subclassed", [False, True])
@pytest.mark.parametrize("base, method, args", [
    (_WithConfig, "_getConfig", ()),
    (_WithConfig, "_setConfig", (object(),)),
    (_WithState, "_getState", ()),
    (_WithState, "_setState", (object(),)),
])
def test_protocol_bases_raise_not_implemented_without_text(base, method, args, subclassed):
    cls = type("Bare", (base,), {}) if subclassed else base
    with pytest.raises(NotImplementedError) as info:
        getattr(cls(), method)(*args)
    assert info.value.args == ()


def test_protocol_methods_are_overridable_and_keyword_named():
    node = Node(name="n")
    assert node._getConfig() == "config of n"
    with pytest.raises(NotImplementedError):
        node._getState()
    with pytest.raises(NotImplementedError):
        node._setState(state=None)
    with pytest.raises(NotImplementedError):
        node._setConfig(config=None)


@pytest.mark.parametrize("cls", [Moments, Inertia, _Joint])
def test_chain_classes_take_the_configuration_protocol(cls):
    assert isinstance(cls(), _WithConfig) and not isinstance(cls(), _WithState)


@pytest.mark.parametrize("make", [
    lambda: Arm(),
    lambda: SmallPresetArm(),
    lambda: Node(name="n"),
    lambda: WithProperties(name="w"),
    lambda: type("P", (Property,), {})("A", int, 1),
    lambda: type("M", (Moments,), {})(),
    lambda: type("J", (_Joint,), {})(),
])
def test_reference_cycles_through_model_objects_are_collected(make):
    # An owner's properties hold its bound methods: owner -> registry -> property -> owner.
    obj = make()
    obj.myself = obj
    ref = weakref.ref(obj)
    del obj
    gc.collect()
    assert ref() is None
