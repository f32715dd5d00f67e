import gc
import weakref

import numpy as np
import pytest
from draxen.api import item_pb2

from halvorn.item import CustomItem, Item
from halvorn.pose import Pose
from halvorn.task import TaskRegion
from halvorn.workspace import Workspace

P = Pose.CreateFromVector([1.0, 2.0, 0.5, 0.0, 0.0, np.pi / 2])
Q = Pose.CreateFromVector([-0.3, 0.0, 0.0, 0.2, 0.0, 0.0])
SLOT = Pose(position=[0.1, 0.0, 0.2])

# display name, attribute, setter, getter, constructor keyword
SWITCHES = [
    ("Check Robot Base Collision", "_check_robot_base_collision", "setCheckRobotBaseCollision",
     "getCheckRobotBaseCollision", "check_robot_base_collision"),
    ("Check Contact Surface Collision", "_check_contact_surface_collision", "setCheckContactSurfaceCollision",
     "getCheckContactSurfaceCollision", "check_contact_surface_collision"),
    ("Check Other Item Collision", "_check_other_item_collision", "setCheckOtherItemCollision",
     "getCheckOtherItemCollision", "check_other_item_collision"),
]


def same(a, b):
    return np.allclose(a.toVector(), b.toVector(), atol=1e-12)


@pytest.fixture
def crate(workspace):
    return CustomItem(workspace=workspace, name="crate")


@pytest.fixture
def slots(workspace):
    """Two task regions of the workspace, each with its own relative pose and bounds."""
    return [TaskRegion(workspace=workspace, name=name, pose=pose, lower=Pose(position=[-0.1, 0, 0]))
            for name, pose in (("left", SLOT), ("right", SLOT.inverse()))]


def test_new_item(workspace):
    item = Item(workspace=workspace, name="thing")
    assert workspace.getItem("thing") is item and item._getBaseLink().parent() is workspace._getOriginLink()
    assert list(item.getProperties())[4:] == [row[0] for row in SWITCHES]
    assert item._task_region_names == set() and item.getTaskRegions() == {}
    assert all(getattr(item, row[3])() is False for row in SWITCHES)
    with pytest.raises(NotImplementedError):
        item._setConfig(config=item_pb2.ItemConfig())


@pytest.mark.parametrize("display, attr, setter, getter, keyword", SWITCHES)
def test_switches(workspace, display, attr, setter, getter, keyword):
    item = CustomItem(workspace=workspace, name="a", **{keyword: True})
    prop = item.getProperty(display)
    assert getattr(item, attr) is prop and prop() is True and getattr(item, getter)() is True
    getattr(item, setter)("stored as given")
    assert getattr(item, getter)() == "stored as given" and prop._data == "stored as given"
    prop(False)
    assert getattr(item, getter)() is False
    with pytest.raises(TypeError, match=f"Property '{display}' expects"):
        prop(1)
    assert getattr(item, getter)() is False
    assert getattr(CustomItem(workspace=workspace, name="b"), getter)() is False


def test_a_subclass_override_is_what_a_switch_property_calls(workspace):
    calls = []

    class Tracked(CustomItem):
        def setCheckOtherItemCollision(self, enable):
            calls.append(enable)
            super().setCheckOtherItemCollision(enable=enable)

    item = Tracked(workspace=workspace, name="a")
    item.getProperty("Check Other Item Collision")(True)
    assert calls == [True] and item.getCheckOtherItemCollision() is True


@pytest.mark.parametrize("move", ["method", "property"])
def test_moving_an_item_carries_its_task_regions(crate, slots, move):
    for region in slots:
        crate.addTaskRegion(region)
    relative_task = {r.name(): r.getTaskPose() for r in slots}
    if move == "method":
        crate.setBasePose(P)
    else:
        crate.getProperty("Base Pose")(P)
    assert same(crate._getBaseLink().getWorldPose(), P)
    for region in slots:
        assert region.getBasePose() is P and same(region.getTaskPose(), P @ relative_task[region.name()])
        assert region.getLowerBound().position()[0] == -0.1
    assert set(crate.getTaskRegions()) == {"left", "right"}


@pytest.mark.parametrize("move", [
    lambda item: item.setBasePose(P, sync_task_regions=False),
    lambda item: item._setState(state=item_pb2.ItemState(base_pose={"position": {"x": 1, "y": 2, "z": 0.5},
                                                                     "orientation": {"z": np.pi / 2}})),
])
def test_moves_without_following(crate, slots, move):
    crate.addTaskRegion(slots[0])
    move(crate)
    assert same(crate.getBasePose(), P) and same(slots[0].getBasePose(), Pose())


def test_state_round_trip(workspace, crate):
    crate.setBasePose(P)
    state = crate._getState()
    assert isinstance(state, item_pb2.ItemState)
    other = CustomItem(workspace=workspace, name="other")
    other._setState(state=state)
    assert same(other.getBasePose(), P) and same(other._getBaseLink().getWorldPose(), P)


def test_adding_regions(workspace, crate, slots):
    crate.setBasePose(P)
    crate.addTaskRegion(slots[0])
    assert slots[0].getBasePose() is P  # takes the item's pose at once
    slots[0].setBasePose(Q)
    crate.addTaskRegion(slots[0])
    assert crate._task_region_names == {"left"} and slots[0].getBasePose() is P
    crate.addTaskRegion(slots[1])
    assert crate.getTaskRegions() == {"left": slots[0], "right": slots[1]}


def test_two_items_share_a_region(workspace, crate, slots):
    other = CustomItem(workspace=workspace, name="other")
    crate.addTaskRegion(slots[0])
    other.addTaskRegion(slots[0])
    crate.setBasePose(P)
    other.setBasePose(Q)
    assert slots[0].getBasePose() is Q
    crate.setBasePose(P)
    assert slots[0].getBasePose() is P


def test_regions_are_linked_by_name(workspace, crate):
    stranger = TaskRegion(workspace=Workspace(), name="slot")
    with pytest.raises(NameError, match="^No task region named 'slot'$"):
        crate.addTaskRegion(stranger)
    assert crate._task_region_names == set()  # nothing kept
    namesake = TaskRegion(workspace=workspace, name="slot")
    crate.addTaskRegion(stranger)
    crate.setBasePose(P)
    assert namesake.getBasePose() is P and same(stranger.getBasePose(), Pose())


def test_a_deleted_region_stops_the_item_from_following(workspace, crate, slots):
    for region in slots:
        crate.addTaskRegion(region)
    slots[0].delete()
    with pytest.raises(NameError, match="^No task region named 'left'$"):
        crate.setBasePose(P)
    with pytest.raises(NameError):
        crate.getProperty("Base Pose")(P)
    with pytest.raises(NameError):
        crate.addTaskRegion(slots[1])
    # nothing moved: the item, its chain and its other region stay
    assert same(crate.getBasePose(), Pose()) and same(crate._getBaseLink().getWorldPose(), Pose())
    assert same(slots[1].getBasePose(), Pose())
    crate.setBasePose(P, sync_task_regions=False)
    assert crate.getBasePose() is P and crate._getState().base_pose.position.x == 1.0
    assert sorted(Item._getConfig(crate).task_regions) == ["left", "right"]
    TaskRegion(workspace=workspace, name="left")
    crate.setBasePose(Q)
    assert workspace.getTaskRegion("left").getBasePose() is Q and slots[1].getBasePose() is Q


def test_regions_are_not_children(workspace, crate, slots):
    crate.addTaskRegion(slots[0])
    assert crate._getChildren() == []
    crate.delete()
    assert workspace.getItems() == [] and workspace.getTaskRegion("left") is slots[0]


def test_override_of_following_is_used(workspace, slots):
    calls = []

    class Tracked(CustomItem):
        def _syncTaskRegionPoses(self):
            calls.append(self.getBasePose())

    item = Tracked(workspace=workspace, name="a")
    item.addTaskRegion(slots[0])
    item.setBasePose(P)
    item.setBasePose(Q, sync_task_regions=0)
    assert len(calls) == 2 and same(calls[0], Pose()) and calls[1] is P
    assert same(slots[0].getBasePose(), Pose())


def test_the_entity_step_is_the_one_entity_holds_now(workspace, crate, monkeypatch):
    """An item places itself through Entity.setBasePose as the class holds it at the time of the call,
    and a subclass's own _getBaseLink is asked on the way."""
    from halvorn.entity import Entity

    calls = []
    own = Entity.setBasePose

    class Asked(Item):
        def _getBaseLink(self):
            calls.append("base link")
            return super()._getBaseLink()

    asked = Asked(workspace=workspace, name="asked")
    calls.clear()
    asked.setBasePose(P)
    crate.setBasePose(Q)
    assert calls == ["base link"] and crate.getBasePose() is Q and asked.getBasePose() is P
    monkeypatch.setattr(Entity, "setBasePose", lambda self, pose: calls.append((self, pose)) or own(self, pose=pose))
    crate.setBasePose(P)
    assert calls[1:] == [(crate, P)] and crate.getBasePose() is P


def test_a_wrong_pose_moves_nothing(crate, slots):
    crate.addTaskRegion(slots[0])
    with pytest.raises(TypeError):
        crate.setBasePose([1, 2, 3])
    assert same(crate.getBasePose(), Pose()) and same(slots[0].getBasePose(), Pose())


def test_dropped_items_are_freed():
    workspace = Workspace()
    region = TaskRegion(workspace=workspace, name="slot")
    items = [Item(workspace=workspace, name=f"i{i}", check_other_item_collision=True) for i in range(2)]
    items[0].addTaskRegion(region)
    items[1].getProperty("Base Pose")(P)
    refs = [weakref.ref(obj) for obj in [workspace, region, *items]]
    del workspace, region, items
    gc.collect()
    assert [r() for r in refs] == [None] * 4
