from typing import List

import numpy as np
import pytest

from draxen.api import math_pb2, probability_pb2, variable_pb2
from halvorn.probability import Deterministic, Distribution, Gaussian, Uniform
from halvorn.variable import (JointPositionTarget, MixtureTarget, MotionLimits, PoseGenerator, TargetGenerator,
                              TaskRegionTarget, Variable)


def settings(target):
    return [(p._name, p._type, p._units, p._min, p._max) for p in target.getProperties().values()]


def test_settings_of_each_kind(project):
    joint = JointPositionTarget(project, "Joint")
    task = TaskRegionTarget(project, "Task", PoseGenerator(project))
    mixture = MixtureTarget(project, "Mixture")
    assert settings(joint) == [("Joint Positions", Distribution, "rad | m", None, None),
                               ("Wrap Rotations", bool, "", None, None)]
    assert settings(task) == [("Pose Generator", PoseGenerator, "", None, None),
                              ("Seed Joint Positions", Distribution, "rad | m", None, None),
                              ("Wrap Rotations", bool, "", None, None)]
    assert settings(mixture) == [("Target Generators", List[str], "", None, None),
                                 ("Weights", List[float], "", 0, 1)]
    for target in (joint, task, mixture):
        assert isinstance(target, TargetGenerator) and isinstance(target, Variable)
        assert all(getattr(target, "_" + name.lower().replace(" ", "_")) is prop
                   for name, prop in target.getProperties().items())
    plain = TargetGenerator(project, "Plain")
    assert plain.getProperties() == {} and project.variables().getTargetGenerator("Plain") is plain
    with pytest.raises(NotImplementedError):
        plain._setConfig(variable_pb2.TargetGenerator())


def test_joint_position_target_defaults(project):
    first, second = JointPositionTarget(project, "First"), JointPositionTarget(project, "Second")
    held = first._joint_positions()
    assert type(held) is Deterministic and held.value.shape == (0,)
    assert held is not second._joint_positions() and held.value is not second._joint_positions().value
    assert first._wrap_rotations() is True
    config = TargetGenerator._getConfig(first)
    assert [field.name for field, _ in config.ListFields()] == ["joint_position_target"]
    assert config.joint_position_target == variable_pb2.JointPositionTarget(
        joint_positions=probability_pb2.Distribution(deterministic=math_pb2.VectorX()), wrap_rotations=True)


@pytest.mark.parametrize("given", [[0.0, -1.57, 1.57], (0.0, -1.57, 1.57), np.array([0.0, -1.57, 1.57])])
def test_plain_joint_positions_become_deterministic(project, given):
    target = JointPositionTarget(project, "Home", given)
    held = target._joint_positions()
    assert type(held) is Deterministic and held.value is not given
    assert held.value.tolist() == [0.0, -1.57, 1.57]
    assert held.sample() is held.sample() is held.value


def test_distributions_and_pose_generators_are_held_as_given(project):
    shared = Uniform(lower=[0.0], upper=[1.0])

    class Wider(Gaussian):
        pass

    wider = Wider()
    generator = PoseGenerator(project)
    first = JointPositionTarget(project, "First", shared)
    second = TaskRegionTarget(project, "Second", generator, shared)
    third = JointPositionTarget(project, "Third", joint_positions=wider)
    assert first._joint_positions() is shared is second._seed_joint_positions()
    assert third._joint_positions() is wider and second._pose_generator() is generator


def test_wrap_rotations(project):
    assert JointPositionTarget(project, "Joint", wrap_rotations=0)._wrap_rotations() is False
    assert JointPositionTarget(project, "Text", wrap_rotations="yes")._wrap_rotations() is True
    task = TaskRegionTarget(project, "Task", PoseGenerator(project), wrap_rotations=0)
    assert task._wrap_rotations() == 0 and task._wrap_rotations() is not False


def test_task_region_target_message_and_load(project, make_project):
    generator = PoseGenerator(project, name="Mine", task_region="Bin", sample=False)
    target = TaskRegionTarget(project, "Pick", generator, Gaussian(mean=[0.0, 1.0], variance=[1.0, 1.0]), False)
    config = TargetGenerator._getConfig(target)
    assert config.task_region_target.pose_generator == PoseGenerator._getConfig(generator)
    assert config.task_region_target.seed_joint_positions.HasField("gaussian")
    other = make_project()
    rebuilt = TargetGenerator._CreateFromConfig(project=other, config=config, name="Pick")
    held = rebuilt._pose_generator()
    assert type(rebuilt) is TaskRegionTarget and other.variables().getTargetGenerator("Pick") is rebuilt
    assert held is not generator and (held.name(), held._project, held._task_region(), held._sample()) == (
        "Pose Generator", other, "Bin", False)
    assert type(rebuilt._seed_joint_positions()) is Gaussian and rebuilt._wrap_rotations() is False
    target._setConfig(config.task_region_target)
    assert target._pose_generator() is not generator and target._pose_generator()._project is project


def test_a_derived_kind_is_listed_but_not_written(project):
    class Custom(JointPositionTarget):
        pass

    custom = Custom(project, "Custom")
    plain = TargetGenerator(project, "Plain")
    assert project.variables().getTargetGenerators() == ["Custom", "Plain"]
    for target in (custom, plain):
        with pytest.raises(TypeError) as raised:
            TargetGenerator._getConfig(target)
        assert str(raised.value) == f"Unsupported target '{type(target)}'"


def test_the_first_member_set_decides(project):
    config = variable_pb2.TargetGenerator()
    config.mixture_target.target_generators.append("Other")
    config.joint_position_target.joint_positions.deterministic.q.extend([1.0, 2.0])
    target = TargetGenerator._CreateFromConfig(project, config, "Both")
    assert type(target) is JointPositionTarget and target._joint_positions().value.tolist() == [1.0, 2.0]


def test_a_message_without_kind_builds_nothing(project):
    with pytest.raises(TypeError) as raised:
        TargetGenerator._CreateFromConfig(project, variable_pb2.TargetGenerator(), "Empty")
    assert str(raised.value) == "Unsupported target '<class 'draxen.api.variable_pb2.TargetGenerator'>'"
    assert project.variables().getVariables() == {}


def test_joint_positions_without_kind_load_as_a_plain_distribution(project):
    config = variable_pb2.TargetGenerator(joint_position_target=variable_pb2.JointPositionTarget())
    target = TargetGenerator._CreateFromConfig(project, config, "Loose")
    held = target._joint_positions()
    assert type(held) is Distribution and target._wrap_rotations() is False
    assert not target._getConfig().joint_positions.ListFields()
    with pytest.raises(NotImplementedError):
        held.sample()


def test_mixture_lists_are_shared_until_loaded(project):
    first, second = MixtureTarget(project, "First"), MixtureTarget(project, "Second")
    first._target_generators().append("Home")
    try:
        assert second._target_generators() == ["Home"] and second._weights() is first._weights()
        first._setConfig(variable_pb2.MixtureTarget(target_generators=["A"], weights=[0.5]))
        assert first._target_generators() == ["A"] and first._weights() == [0.5]
        assert second._target_generators() == ["Home"] and second._weights() == []
    finally:
        second._target_generators().clear()
    names, weights = ["A", "B"], [0.3, 0.7]
    given = MixtureTarget(project, "Given", names, weights)
    assert given._target_generators() is names and given._weights() is weights


@pytest.mark.parametrize("names, weights", [(["A", "B"], [0.0, 1.0]), (["A"], [0.2, 0.3, 0.5]), ([], [])])
def test_mixture_round_trip(project, make_project, names, weights):
    mixture = MixtureTarget(project, "Mixture", list(names), list(weights))
    config = TargetGenerator._getConfig(mixture)
    assert list(config.mixture_target.target_generators) == names
    assert list(config.mixture_target.weights) == weights
    other = make_project()
    rebuilt = TargetGenerator._CreateFromConfig(other, config, "Mixture")
    assert type(rebuilt) is MixtureTarget
    assert (rebuilt._target_generators(), rebuilt._weights()) == (names, weights)
    assert other.variables().getTargetGenerators() == ["Mixture"]


def test_a_weight_outside_zero_to_one_changes_nothing(project):
    heavy = MixtureTarget(project, "Heavy", ["A"], [1.5])  # accepted as given
    config = heavy._getConfig()
    assert list(config.weights) == [1.5]
    mixture = MixtureTarget(project, "Mixture", ["Kept"], [0.5])
    names, weights = mixture._target_generators(), mixture._weights()
    for bad, side in ((1.5, "upper"), (-0.1, "lower")):
        with pytest.raises(ValueError) as raised:
            mixture._setConfig(variable_pb2.MixtureTarget(target_generators=["New"], weights=[0.5, bad]))
        assert str(raised.value) == f"Value not within property 'Weights' {side} bound"
        assert mixture._target_generators() is names and mixture._weights() is weights
    wrapped = variable_pb2.TargetGenerator(mixture_target=config)
    with pytest.raises(ValueError, match="upper bound"):
        TargetGenerator._CreateFromConfig(project, wrapped, "Copy")
    assert project.variables().getTargetGenerators() == ["Heavy", "Mixture"]


def test_a_variable_of_another_kind_is_no_target(project):
    MotionLimits(project, "Limits")
    with pytest.raises(TypeError, match="expects a TargetGenerator"):
        TargetGenerator._getConfig(project.variables().getVariables()["Limits"])
