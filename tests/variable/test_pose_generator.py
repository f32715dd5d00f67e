import numpy as np
import pytest

from draxen.api import math_pb2, variable_pb2
from halvorn.pose import Pose
from halvorn.property import WithProperties, _WithConfig
from halvorn.task import TaskRegion
from halvorn.variable import PoseGenerator, Variable

TASK_POSE = Pose(position=[0.4, -0.2, 0.3], orientation=[np.pi / 2, 0.0, 0.0])  # z turned onto -y


@pytest.fixture
def region(project):
    made = TaskRegion(project.workspace(), "Bin", pose=Pose(TASK_POSE.position(), TASK_POSE.orientation()),
                      lower=Pose([-0.1, -0.1, 0.0], [0.0, 0.0, -0.5]), upper=Pose([0.1, 0.1, 0.0], [0.0, 0.0, 0.5]))
    made.setBasePose(Pose(position=[1.0, 0.0, 0.0]))
    return made


@pytest.fixture
def shared_offset(project):
    """The default offset pose, put back to the identity afterwards: it is shared by design."""
    offset = PoseGenerator(project)._offset_pose()
    yield offset
    offset.fromVector(np.zeros(6))


def assert_same_pose(a, b):
    np.testing.assert_allclose(a.toVector(), b.toVector(), atol=1e-12)


def test_defaults(project):
    generator = PoseGenerator(project)
    assert isinstance(generator, WithProperties) and isinstance(generator, _WithConfig)
    assert not isinstance(generator, Variable) and project.variables().getVariables() == {}
    assert (generator.name(), generator.type()) == ("Pose Generator", "PoseGenerator")
    assert list(generator.getProperties()) == ["Sample", "Task Region", "Offset Pose"]
    assert (generator._sample(), generator._task_region()) == (True, "")
    assert generator._offset_pose().toVector().tolist() == [0.0] * 6
    for prop, kind in zip(generator.getProperties().values(), [bool, str, Pose]):
        assert (prop._type, prop._units, prop._min, prop._max, prop._getter) == (kind, "", None, None, "internal")
    assert generator._project is project
    with pytest.raises(NameError) as raised:
        generator._samplePose(project.workspace())
    assert str(raised.value) == "No task region named ''"


@pytest.mark.parametrize("sample, task_region, stored", [
    (0, 5, (False, "5")),
    ("no", "Bin", (True, "Bin")),
    ([], None, (False, "None")),
])
def test_sample_and_task_region_are_converted(project, sample, task_region, stored):
    generator = PoseGenerator(project, "Gen", task_region, sample)
    assert (generator._sample(), generator._task_region()) == stored
    assert type(generator._sample()) is bool


@pytest.mark.parametrize("setting, value", [("Sample", 1), ("Task Region", 5), ("Offset Pose", [0.0] * 6)])
def test_writes_check_the_type(project, setting, value):
    generator = PoseGenerator(project)
    before = generator.getProperty(setting)()
    with pytest.raises(TypeError, match=f"^Property '{setting}' expects"):
        generator.getProperty(setting)(value)
    assert generator.getProperty(setting)() is before


def test_the_default_offset_pose_is_shared(project, shared_offset):
    first, second = PoseGenerator(project), PoseGenerator(project, name="Other")
    assert first._offset_pose() is second._offset_pose() is shared_offset
    first._offset_pose().setPosition([0.0, 0.0, 0.2])
    assert second._offset_pose().position().tolist() == [0.0, 0.0, 0.2]
    assert PoseGenerator(project)._offset_pose().position().tolist() == [0.0, 0.0, 0.2]
    given = Pose()
    mine = PoseGenerator(project, offset_pose=given)
    given.setPosition([1.0, 0.0, 0.0])
    assert mine._offset_pose() is given


def test_fixed_task_pose_with_offset_along_its_own_z(project, region):
    task_pose = region.getTaskPose()
    generator = PoseGenerator(project, task_region="Bin", sample=False)
    assert_same_pose(generator._samplePose(workspace=project.workspace()), task_pose)
    generator._offset_pose(Pose(position=[0.0, 0.0, 0.1]))
    drawn = generator._samplePose(project.workspace())
    z_axis = task_pose.rotation()[:, 2]
    np.testing.assert_allclose(drawn.position(), task_pose.position() + 0.1 * z_axis, atol=1e-12)
    np.testing.assert_allclose(drawn.orientation(), task_pose.orientation(), atol=1e-12)
    np.testing.assert_allclose(drawn.position() - task_pose.position(), [0.0, -0.1, 0.0], atol=1e-12)
    assert region.getTaskPose().toVector().tolist() == task_pose.toVector().tolist()


def test_sampled_poses_lie_in_the_region_and_follow_numpys_draws(project, region):
    offset = Pose(position=[0.0, 0.0, 0.05], orientation=[0.0, 0.0, 0.3])
    generator = PoseGenerator(project, task_region="Bin", offset_pose=offset)
    np.random.seed(5)
    drawn = [generator._samplePose(project.workspace()) for _ in range(3)]
    np.random.seed(5)
    replayed = [region.sampleTaskPose() @ offset for _ in range(3)]
    low, high = region.getLowerBound().toVector(), region.getUpperBound().toVector()
    for pose, expected in zip(drawn, replayed):
        assert_same_pose(pose, expected)
        within = (region.getTaskPose().inverse() @ pose @ offset.inverse()).toVector()
        assert np.all(within >= low - 1e-12) and np.all(within <= high + 1e-12)
    assert not np.allclose(drawn[0].toVector(), drawn[1].toVector())
    assert offset.toVector().tolist() == [0.0, 0.0, 0.05, 0.0, 0.0, 0.3]


def test_task_region_options_are_asked_anew(project, region):
    options = PoseGenerator(project).getProperty("Task Region")
    assert options.options == ["Bin"]
    TaskRegion(project.workspace(), "Shelf")
    assert options.options == ["Bin", "Shelf"]
    options("Elsewhere")  # the options only list choices
    assert options() == "Elsewhere"


def test_options_need_a_workspace_only_when_asked():
    generator = PoseGenerator(project=object())
    with pytest.raises(AttributeError):
        generator.getProperty("Task Region").options


def test_config_round_trip(project, shared_offset):
    offset = Pose(position=[0.1, 0.2, 0.3], orientation=[0.0, 0.5, 0.0])
    generator = PoseGenerator(project, "Named", "Bin", False, offset)
    config = PoseGenerator._getConfig(generator)
    assert config == variable_pb2.PoseGenerator(
        task_region="Bin", sample=False,
        offset_pose=math_pb2.Pose3(position=math_pb2.Vector3(x=0.1, y=0.2, z=0.3),
                                   orientation=math_pb2.Vector3(y=0.5)))
    rebuilt = PoseGenerator._CreateFromConfig(project=project, config=config)
    assert (rebuilt.name(), rebuilt._task_region(), rebuilt._sample(), rebuilt._project) == (
        "Pose Generator", "Bin", False, project)
    assert rebuilt._offset_pose() is not offset and rebuilt._offset_pose() is not shared_offset
    assert_same_pose(rebuilt._offset_pose(), offset)
    unset = PoseGenerator._CreateFromConfig(project, variable_pb2.PoseGenerator(task_region="Bin"))
    assert unset._offset_pose().toVector().tolist() == [0.0] * 6 and unset._offset_pose() is not shared_offset
    assert unset._sample() is False


def test_draws_are_numpys_uniform_draws_exactly_and_in_order(project, region):
    offset = Pose(position=[0.0, 0.01, 0.05], orientation=[0.1, 0.0, 0.3])
    generator = PoseGenerator(project, task_region="Bin", offset_pose=offset)
    np.random.seed(9)
    drawn = [generator._samplePose(project.workspace()), region.sampleTaskPose(), region.getTaskPose()]
    after = np.random.random()
    np.random.seed(9)
    low, high = region.getLowerBound().toVector(), region.getUpperBound().toVector()
    task = region.getBasePose() @ region.getRelativePose()
    replayed = [task @ Pose.CreateFromVector(np.random.uniform(low=low, high=high)) @ offset,
                task @ Pose.CreateFromVector(np.random.uniform(low=low, high=high)), task]
    assert np.random.random() == after
    for pose, expected in zip(drawn, replayed):
        assert pose.toVector().tolist() == expected.toVector().tolist()


def test_overrides_of_the_region_and_a_patched_draw_are_reached(project, monkeypatch):
    calls = []

    class Mine(TaskRegion):
        def getTaskPose(self):
            calls.append("getTaskPose")
            return Pose(position=[1.0, 2.0, 3.0])

        def getLowerBound(self):
            calls.append("getLowerBound")
            return super().getLowerBound()

    Mine(project.workspace(), "Mine", upper=Pose(position=[0.1, 0.1, 0.1]))
    plain = TaskRegion(project.workspace(), "Plain", upper=Pose(position=[0.1, 0.1, 0.1]))
    calls.clear()
    assert PoseGenerator(project, task_region="Mine", sample=False)._samplePose(
        project.workspace()).position().tolist() == [1.0, 2.0, 3.0]
    PoseGenerator(project, task_region="Mine")._samplePose(project.workspace())
    assert calls == ["getTaskPose", "getLowerBound", "getTaskPose"]
    monkeypatch.setattr(np.random, "uniform", lambda low, high: calls.append("uniform") or np.full(6, 0.05))
    pose = PoseGenerator(project, task_region="Plain")._samplePose(project.workspace())
    assert calls[-1] == "uniform" and pose.position().tolist() == [0.05] * 3
    assert plain.sampleTaskPose().position().tolist() == [0.05] * 3
