import enum
import gc
import pickle
import weakref

import numpy as np
import pytest
from draxen.api import task_pb2

from halvorn.dynamics import _Chain
from halvorn.pose import Pose
from halvorn.task import TaskRegion
from halvorn.visual import _OBSTACLE_OPACITY
from halvorn.workspace import Workspace

V = Pose.CreateFromVector
LOW = V([-0.1, -0.2, 0.0, 0.0, 0.0, 0.0])
HIGH = V([0.1, 0.2, 0.05, 0.0, 0.0, 0.0])
TURN = V([0.0, 0.0, 0.0, 0.0, 0.0, np.pi / 2])  # a quarter turn about z
UP = Pose(position=[0.0, 0.0, 0.5])
Corner = TaskRegion.Corner


def same(a, b):
    return np.allclose(a.toVector(), b.toVector(), atol=1e-12)


def box(region):
    """Lengths and centre of the region box, in the body link's frame."""
    visual = region._getVisualRegion()
    source = visual._source
    return [source.GetXLength(), source.GetYLength(), source.GetZLength()], list(visual._offset.position())


@pytest.fixture
def workspace():
    return Workspace()


@pytest.fixture
def region(workspace):
    return TaskRegion(workspace=workspace, name="tray", pose=UP, lower=LOW, upper=HIGH)


def test_new_region(workspace, region):
    assert region._getBodyName() == "tray-body" and region._chain._getJoint("tray-joint")._base_pose is UP
    for prop, pose in (("Relative Pose", UP), ("Lower Bound", LOW), ("Upper Bound", HIGH)):
        assert region.getProperty(prop)() is pose
    assert region._lower._data is LOW and region.getObstaclesVisible()
    look = region._getVisualRegion()._getActor().GetProperty()
    assert list(look.GetColor()) == [0, 0, 1] and look.GetOpacity() == _OBSTACLE_OPACITY == 0.1


def test_a_region_of_default_poses_is_a_point(workspace):
    one = TaskRegion(workspace=workspace, name="one")
    assert box(one) == ([0, 0, 0], [0, 0, 0])
    assert same(one.sampleTaskPose(), one.getTaskPose())


@pytest.mark.parametrize("build", ["constructor", "setters", "config"])
def test_box_spans_the_bound_positions(workspace, build):
    if build == "constructor":
        region = TaskRegion(workspace=workspace, name="r", lower=LOW, upper=HIGH)
    else:
        region = TaskRegion(workspace=workspace, name="r")
        if build == "setters":
            region.setUpperBound(HIGH)
            region.setLowerBound(LOW)
        else:
            region._setConfig(config=TaskRegion(workspace=Workspace(), name="r", lower=LOW, upper=HIGH)._getConfig())
    lengths, centre = box(region)
    assert np.allclose(lengths, [0.2, 0.4, 0.05]) and np.allclose(centre, [0, 0, 0.025])
    assert same(region._getVisualRegion()._offset, Pose(position=centre))


def test_box_is_drawn_at_the_task_frame(workspace, region):
    region.setBasePose(Pose(position=[1.0, 0.0, 0.0]))
    _Chain._updateVisualElementsRecursive(link=workspace._getOriginLink(), base_pose=Pose())
    bounds = region._getVisualRegion()._getBounds()
    assert np.allclose(bounds, [0.9, 1.1, -0.2, 0.2, 0.5, 0.55], atol=1e-9)


@pytest.mark.parametrize("lower, upper", [
    (V([0, 0, 0, 0, 0, 0.1]), V([0, 0, 0, 0, 0, 0])),   # a rotation component counts too
    (V([0.2, 0, 0, 0, 0, 0]), V([0.1, 1, 1, 0, 0, 0])),
    (V([np.nan, 0, 0, 0, 0, 0]), V([1, 1, 1, 0, 0, 0])),
    (V([0, 0, 0, 0, 0, 0]), V([np.nan, 1, 1, 0, 0, 0])),
])
def test_crossed_bounds_register_nothing(workspace, lower, upper):
    with pytest.raises(ValueError, match="^Task Region bounds cannot overlap$"):
        TaskRegion(workspace=workspace, name="r", lower=lower, upper=upper)
    assert workspace.getTaskRegions() == [] and workspace._getOriginLink().children() == []
    region = TaskRegion(workspace=workspace, name="r")
    region.setLowerBound(lower)  # the test belongs to construction only
    region.setUpperBound(upper)
    assert region.getLowerBound() is lower and region.getUpperBound() is upper


def test_equal_bounds_pass_and_fix_their_components(workspace):
    lower, upper = V([0.1, -0.1, 0.3, 0.0, 0.2, 0.0]), V([0.1, 0.1, 0.3, 0.0, 0.2, 0.4])
    region = TaskRegion(workspace=workspace, name="r", lower=lower, upper=upper)
    assert np.allclose(box(region)[0], [0, 0.2, 0])
    np.random.seed(3)
    drawn = np.array([region.sampleTaskPose().toVector() for _ in range(20)])
    assert np.allclose(drawn[:, [0, 2, 3, 4]], [0.1, 0.3, 0.0, 0.2])
    assert drawn[:, 1].min() >= -0.1 and drawn[:, 1].max() < 0.1 and np.ptp(drawn[:, 1]) > 0


@pytest.mark.parametrize("seed", [0, 7, 12345])
def test_samples_follow_the_global_generator(region, seed):
    region.setBasePose(TURN)
    np.random.seed(seed)
    samples = [region.sampleTaskPose() for _ in range(3)]
    after = np.random.uniform()
    np.random.seed(seed)
    draws = [np.random.uniform(low=LOW.toVector(), high=HIGH.toVector()) for _ in range(3)]
    assert after == np.random.uniform()  # one draw per sample, nothing more
    for sample, u in zip(samples, draws):
        assert same(sample, region.getTaskPose() @ V(u))
        offset = (region.getTaskPose().inverse() @ sample).toVector()
        assert np.all(offset >= LOW.toVector() - 1e-12) and np.all(offset <= HIGH.toVector() + 1e-12)


def test_task_pose_and_sample_in_the_task_frame(workspace):
    drawn = V([0.1, 0, 0, 0, 0, 0])
    region = TaskRegion(workspace=workspace, name="r", pose=UP, lower=drawn, upper=drawn)
    region.setBasePose(TURN)
    assert same(region.getTaskPose(), V([0, 0, 0.5, 0, 0, np.pi / 2]))
    assert same(region.sampleTaskPose(), V([0, 0.1, 0.5, 0, 0, np.pi / 2]))
    body = region._chain._findLink("r-body")
    assert same(body.getWorldPose(), region.getTaskPose())


def test_properties_call_the_accessors(workspace):
    calls = []

    class Tracked(TaskRegion):
        def setLowerBound(self, pose):
            calls.append(pose)
            super().setLowerBound(pose=pose)

    region = Tracked(workspace=workspace, name="r", upper=HIGH)
    region.getProperty("Lower Bound")(LOW)
    region.getProperty("Relative Pose")(UP)
    assert calls == [LOW] and region.getLowerBound() is LOW and np.allclose(box(region)[0], [0.2, 0.4, 0.05])
    assert region._chain._getJoint("r-joint")._base_pose is UP


@pytest.mark.parametrize("prop, setter", [
    ("Relative Pose", "setRelativePose"), ("Lower Bound", "setLowerBound"), ("Upper Bound", "setUpperBound")])
def test_a_wrong_value_changes_nothing(region, prop, setter):
    before = region.getProperty(prop)()
    with pytest.raises(TypeError, match=f"Property '{prop}' expects"):
        region.getProperty(prop)([0, 0, 0])
    with pytest.raises(TypeError):
        getattr(region, setter)([0, 0, 0])
    assert region.getProperty(prop)() is before and box(region)[0] == pytest.approx([0.2, 0.4, 0.05])
    assert region._chain._getJoint("tray-joint")._base_pose is UP


def test_state_and_configuration(region):
    region.setBasePose(TURN)
    state = region._getState()
    assert isinstance(state, task_pb2.TaskRegionState) and state.base_pose.orientation.z == pytest.approx(np.pi / 2)
    config = region._getConfig()
    assert isinstance(config, task_pb2.TaskRegionConfig) and config.pose.position.z == 0.5
    assert [config.min.linear.y, config.max.linear.z] == [-0.2, 0.05]
    other = Workspace()
    copy = TaskRegion._CreateFromConfig(workspace=other, config=config, name="copy")
    assert type(copy) is TaskRegion and other.getTaskRegion("copy") is copy
    assert same(copy.getRelativePose(), UP) and same(copy.getBasePose(), Pose())
    assert np.allclose(copy.getLowerBound().toVector(), LOW.toVector())
    assert np.allclose(copy.getUpperBound().toVector(), HIGH.toVector())
    copy._setState(state=state)
    assert same(copy.getBasePose(), TURN) and same(copy.getTaskPose(), TURN @ UP)


def test_configuration_takes_crossed_bounds(region):
    crossed = task_pb2.TaskRegionConfig()
    crossed.min.linear.x, crossed.max.linear.x = 1.0, -1.0
    region._setConfig(config=crossed)
    assert region.getLowerBound().position()[0] == 1.0 and region.getUpperBound().position()[0] == -1.0
    assert box(region) == ([0, 0, 0], [0, 0, 0])  # VTK draws a negative length as none


def test_a_configuration_that_cannot_be_applied_registers_nothing(workspace):
    with pytest.raises(AttributeError):
        TaskRegion._CreateFromConfig(workspace=workspace, config=task_pb2.TaskRegionState(), name="r")
    assert workspace.getTaskRegions() == [] and workspace._getOriginLink().children() == []


def test_dropped_regions_are_freed():
    workspace = Workspace()
    regions = [TaskRegion(workspace=workspace, name=f"r{i}", lower=LOW, upper=HIGH) for i in range(2)]
    regions[1].getProperty("Upper Bound")(HIGH)
    refs = [weakref.ref(obj) for obj in [workspace, *regions]]
    del workspace, regions
    gc.collect()
    assert [r() for r in refs] == [None] * 3


# member, value, side of x, y, z (+1 or -1)
CORNERS = [
    ("POSX_POSY_POSZ", 0, +1, +1, +1), ("NEGX_POSY_POSZ", 1, -1, +1, +1),
    ("POSX_NEGY_POSZ", 2, +1, -1, +1), ("NEGX_NEGY_POSZ", 3, -1, -1, +1),
    ("POSX_POSY_NEGZ", 4, +1, +1, -1), ("NEGX_POSY_NEGZ", 5, -1, +1, -1),
    ("POSX_NEGY_NEGZ", 6, +1, -1, -1), ("NEGX_NEGY_NEGZ", 7, -1, -1, -1),
]


def test_corner_is_an_enumeration():
    assert issubclass(Corner, enum.Enum) and isinstance(Corner.POSX_POSY_POSZ, enum.Enum)
    assert [(c.name, c.value) for c in Corner] == [row[:2] for row in CORNERS]
    assert Corner.__qualname__ == "TaskRegion.Corner" and Corner.__module__ == "halvorn.task"
    assert pickle.loads(pickle.dumps(Corner.NEGX_POSY_NEGZ)) is Corner.NEGX_POSY_NEGZ


@pytest.mark.parametrize("name, value, x, y, z", CORNERS)
def test_corner_round_trips_by_name(name, value, x, y, z):
    member = Corner[name]
    assert value == (x < 0) | (y < 0) << 1 | (z < 0) << 2
    config = member._getConfig()
    assert task_pb2.TaskRegionCorner.Name(config) == name
    assert Corner._CreateFromConfig(config=config) is member
    assert member._setConfig(config=task_pb2.TaskRegionCorner.Value("POSX_POSY_POSZ")) is None
    assert member.name == name


def test_corner_of_an_unknown_number():
    with pytest.raises(ValueError):
        Corner._CreateFromConfig(config=99)
    with pytest.raises(ValueError):
        Corner.POSX_POSY_POSZ._setConfig(config=-1)
