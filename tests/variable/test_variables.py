import gc
import weakref

import pytest

from draxen.api import variable_pb2
from halvorn.probability import Uniform
from halvorn.property import WithProperties, _WithConfig
from halvorn.task import TaskRegion
from halvorn.variable import (JointPositionTarget, MixtureTarget, MotionLimits, PoseGenerator, TargetGenerator,
                              TaskRegionTarget, Variable, Variables)


def names(project):
    return list(project.variables().getVariables())


def test_an_empty_container(project):
    variables = project.variables()
    assert isinstance(variables, _WithConfig) and not isinstance(variables, WithProperties)
    assert (str(variables), variables.getVariables()) == ("", {})
    assert variables.getMotionLimits() == [] and variables.getTargetGenerators() == []
    assert variables._getSubset(MotionLimits) == {}
    assert variables._getConfig() == variable_pb2.VariablesConfig()


def test_variables_register_in_order_and_print_one_line_each(project):
    limits = MotionLimits(project, "Limits")
    target = JointPositionTarget(project=project, name="Home")
    plain = Variable(project, "Plain")
    assert project.variables().getVariables() == {"Limits": limits, "Home": target, "Plain": plain}
    assert str(project.variables()) == (
        "  'Limits' (type=MotionLimits)\n  'Home' (type=JointPositionTarget)\n  'Plain' (type=Variable)\n")
    assert str(target) == "'Home' (type=JointPositionTarget)\n"
    assert target._str(3) == "      'Home' (type=JointPositionTarget)\n"
    assert target._project is project and plain.getProperties() == {}


def test_a_name_is_taken_across_kinds(project):
    limits = MotionLimits(project, "Shared")
    with pytest.raises(NameError, match="^Name 'Shared' is already taken$"):
        JointPositionTarget(project, "Shared", [1.0])
    assert project.variables().getVariables() == {"Shared": limits}


def test_delete_goes_by_identity(project):
    first = JointPositionTarget(project, "Target")
    first.delete()
    assert names(project) == [] and first.name() == "Target"
    with pytest.raises(KeyError):
        first.delete()
    # Dropped by a reset, then a namesake registers: deleting the old one leaves the namesake.
    old = MotionLimits(project, "Limits")
    project.variables()._reset()
    namesake = MotionLimits(project, "Limits")
    with pytest.raises(KeyError):
        old.delete()
    assert project.variables().getVariables() == {"Limits": namesake}


def test_reset_drops_the_table(project):
    limits = MotionLimits(project, "Limits")
    table = project.variables().getVariables()
    assert project.variables().getVariables() is table
    project.variables()._reset()
    assert table == {"Limits": limits} and project.variables().getVariables() == {}


def test_subsets_by_kind(project):
    joint = JointPositionTarget(project, "Joint")
    limits = MotionLimits(project, "Limits")
    task = TaskRegionTarget(project, "Task", PoseGenerator(project))
    mixture = MixtureTarget(project, "Mixture")
    variables = project.variables()
    assert list(variables._getSubset(TargetGenerator).items()) == [("Joint", joint), ("Task", task),
                                                                    ("Mixture", mixture)]
    assert list(variables._getSubset(Variable)) == ["Joint", "Limits", "Task", "Mixture"]
    assert list(variables._getSubset()) == ["Joint", "Limits", "Task", "Mixture"]
    assert variables._getSubset(MotionLimits) == {"Limits": limits}
    assert variables._getSubset(Variable) is not variables.getVariables()


@pytest.mark.parametrize("intruder", [lambda project: PoseGenerator(project), lambda project: "name"])
def test_only_variables_are_added(project, intruder):
    obj = intruder(project)
    with pytest.raises(TypeError) as raised:
        project.variables()._addVariable(variable=obj)
    assert str(raised.value) == f"{type(obj)} cannot be added to variables"
    assert names(project) == []


def test_lookups_by_kind(project):
    limits = MotionLimits(project, "Limits")
    target = JointPositionTarget(project, "Target")
    variables = project.variables()
    assert variables.getMotionLimit(name="Limits") is limits and variables.getTargetGenerator("Target") is target
    with pytest.raises(NameError) as raised:
        variables.getMotionLimit("Target")
    assert str(raised.value) == "No motion limit named 'Target'"
    with pytest.raises(NameError) as raised:
        variables.getTargetGenerator(name="Limits")
    assert str(raised.value) == "No target generator named 'Limits'"
    assert variables.getMotionLimits() == ["Limits"] and variables.getTargetGenerators() == ["Target"]
    assert variables.getMotionLimits() is not variables.getMotionLimits()


class Failing(MotionLimits):
    def __init__(self, project, name):
        super().__init__(project, name)
        raise RuntimeError("after registering")


@pytest.mark.parametrize("build, error", [
    (lambda p: MotionLimits(p, "New", joint_velocity=[1.0], joint_acceleration=[]), AssertionError),
    (lambda p: MotionLimits(p, "New", tool_velocity=[0] * 5), AssertionError),
    (lambda p: MotionLimits(p, "New", tool_acceleration=None), TypeError),
    (lambda p: JointPositionTarget(p, "New", [[1.0], [1.0, 2.0]]), ValueError),
    (lambda p: Failing(p, "New"), RuntimeError),
])
def test_a_failed_constructor_leaves_nothing_behind(project, build, error):
    with pytest.raises(error):
        build(project)
    assert names(project) == []
    MotionLimits(project, "New")  # the name is free


def test_a_failed_constructor_keeps_the_namesake(project):
    kept = MotionLimits(project, "New")
    with pytest.raises(NameError):
        Failing(project, "New")
    assert project.variables().getVariables() == {"New": kept}


def fill(project):
    """One variable of every kind, registered in an order that is not the saved one."""
    JointPositionTarget(project, "Home", [0.0, -1.57, 1.57], wrap_rotations=False)
    TaskRegionTarget(project, "Pick", PoseGenerator(project, task_region="Bin", sample=False),
                     seed_joint_positions=Uniform(lower=[0.0, -1.0], upper=[1.0, 0.0]))
    MixtureTarget(project, "Either", ["Home", "Pick"], [0.25, 0.75])
    MotionLimits(project, "Slow", [0.5, 0.5], [1.0, 1.0], [0.1, 0.1, 0.1, 0.5, 0.5, 0.5], [1, 1, 1, 2, 2, 2])
    MotionLimits(project, "Fast", [2.0], [4.0])


def test_config_with_every_kind_round_trips_into_another_project(project, make_project):
    fill(project)
    config = project.variables()._getConfig()
    assert set(config.motion_limits) == {"Slow", "Fast"}
    assert set(config.target_generators) == {"Home", "Pick", "Either"}
    other = make_project()
    other.variables()._setConfig(config)
    table = other.variables().getVariables()
    assert set(list(table)[:2]) == {"Slow", "Fast"} and set(list(table)[2:]) == {"Home", "Pick", "Either"}
    assert all(variable._project is other for variable in table.values())
    for name, variable in table.items():
        assert type(variable) is type(project.variables().getVariables()[name])
    assert other.variables()._getConfig() == config


def test_saving_goes_through_the_listings(make_project):
    """What the container's own listings name is what it saves, overrides included."""
    class Listed(Variables):
        def getMotionLimits(self):
            return ["Fast"]

        def getTargetGenerators(self):
            return [name for name in super().getTargetGenerators() if name != "Pick"]

    project = make_project()
    project._variables = Listed(project=project)
    fill(project)
    config = project.variables()._getConfig()
    assert set(config.motion_limits) == {"Fast"} and set(config.target_generators) == {"Home", "Either"}


def test_a_load_replaces_everything(project):
    source = type(project)()
    fill(source)
    MotionLimits(project, "Elsewhere")
    project.variables()._setConfig(source.variables()._getConfig())
    assert sorted(names(project)) == ["Either", "Fast", "Home", "Pick", "Slow"]


def config_with(*entries):
    """A VariablesConfig holding, for each (map, name, path), an entry whose member at path is set."""
    config = variable_pb2.VariablesConfig()
    for field, name, path in entries:
        message = getattr(config, field)[name]
        for part in path:
            message = getattr(message, part)
        message.SetInParent()
    return config


def with_weight(config, weight):
    config.target_generators["Mix"].mixture_target.weights.append(weight)
    return config


def with_joint_velocity(config, velocity):
    config.motion_limits["Limits"].joint_velocity.q.append(velocity)
    return config


@pytest.mark.parametrize("config, error, text", [
    (config_with(("motion_limits", "Limits", ()), ("target_generators", "Empty", ())),
     TypeError, "Unsupported target '<class 'draxen.api.variable_pb2.TargetGenerator'>'"),
    (config_with(("motion_limits", "Limits", ()), ("target_generators", "Limits", ("mixture_target",))),
     NameError, "Name 'Limits' is already taken"),
    (with_weight(config_with(("motion_limits", "Limits", ())), 1.5),
     ValueError, "Value not within property 'Weights' upper bound"),
    (with_joint_velocity(config_with(("target_generators", "Home", ("joint_position_target",))), 1e9),
     ValueError, "Value not within property 'Joint Velocity' upper bound"),
], ids=["no kind", "name in both maps", "weight above 1", "velocity above its bound"])
def test_a_failed_load_keeps_the_previous_variables(project, config, error, text):
    fill(project)
    table = project.variables().getVariables()
    before = dict(table)
    with pytest.raises(error) as raised:
        project.variables()._setConfig(config)
    assert str(raised.value) == text
    assert project.variables().getVariables() is table and table == before


def test_a_missing_task_region_fails_only_when_drawn(project, make_project):
    TaskRegionTarget(project, "Pick", PoseGenerator(project, task_region="Nowhere"))
    other = make_project()
    other.variables()._setConfig(project.variables()._getConfig())
    generator = other.variables().getTargetGenerator("Pick")._pose_generator()
    with pytest.raises(NameError, match="^No task region named 'Nowhere'$"):
        generator._samplePose(workspace=other.workspace())
    TaskRegion(other.workspace(), "Nowhere")
    generator._samplePose(workspace=other.workspace())


def test_saving_an_unsupported_target_fails(project):
    class Custom(JointPositionTarget):
        pass

    Custom(project, "Custom")
    with pytest.raises(TypeError, match="^Unsupported target '<class '.*Custom'>'$"):
        project.variables()._getConfig()


def test_any_object_with_variables_and_workspace_is_a_project():
    class Minimal:
        def __init__(self):
            self.box = Variables(self)

        def variables(self):
            return self.box

    project = Minimal()
    limits = MotionLimits(project, "Limits")
    assert project.box.getMotionLimit("Limits") is limits and project.box._project is project


def test_a_dropped_project_is_collected(make_project):
    project = make_project()
    fill(project)
    gone = [weakref.ref(obj) for obj in (project, project.variables().getVariables()["Pick"]._pose_generator())]
    del project
    gc.collect()
    assert [ref() for ref in gone] == [None, None]


def test_lookups_reach_an_overridden_subset_or_table(project, make_project, monkeypatch):
    target = JointPositionTarget(project, "Target")
    variables = project.variables()
    extra = JointPositionTarget(make_project(), "Extra")
    monkeypatch.setattr(variables, "_getSubset", lambda _type: {"Extra": extra})
    assert variables.getTargetGenerator("Extra") is extra
    with pytest.raises(NameError, match="^No target generator named 'Target'$"):
        variables.getTargetGenerator("Target")
    monkeypatch.undo()
    monkeypatch.setattr(variables, "getVariables", lambda: {"Extra": extra})
    assert variables.getTargetGenerator("Extra") is extra
    monkeypatch.undo()
    assert variables.getTargetGenerator("Target") is target
    with pytest.raises(TypeError, match="unhashable"):
        variables.getTargetGenerator([])
