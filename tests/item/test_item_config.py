import pytest
from draxen.api import item_pb2

from halvorn.item import CustomItem, Desk, Item
from halvorn.pose import Pose
from halvorn.shape import Box, Obstacle
from halvorn.task import TaskRegion
from halvorn.workspace import Workspace

SWITCHES = ("check_robot_base_collision", "check_contact_surface_collision", "check_other_item_collision")


class Drawer(CustomItem):
    pass


class Table(Desk):
    pass


@pytest.mark.parametrize("kind, member", [(Desk, "desk"), (CustomItem, "custom_item")])
@pytest.mark.parametrize("switches", [(False, False, False), (True, False, True), (False, True, False)])
def test_configuration_round_trips(workspace, kind, member, switches):
    item = kind(workspace=workspace, name="thing", **dict(zip(SWITCHES, switches)))
    for name in ("b", "a"):
        item.addTaskRegion(TaskRegion(workspace=workspace, name=name))
    if kind is CustomItem:
        item.addObstacle(Obstacle(primitive=Box(x=0.5)))
    item.setBasePose(Pose(position=[1, 0, 0]))
    config = Item._getConfig(item)
    assert isinstance(config, item_pb2.ItemConfig)
    assert sorted(config.task_regions) == ["a", "b"] and tuple(getattr(config, s) for s in SWITCHES) == switches
    assert [f.name for f, _ in config.ListFields() if f.name in ("desk", "custom_item")] == [member]
    assert getattr(config, member) == item._getConfig()

    other = Workspace()
    copy = Item._CreateFromConfig(workspace=other, config=config, name="copy")
    assert type(copy) is kind and other.getItem("copy") is copy and copy._task_region_names == {"a", "b"}
    assert tuple(getattr(copy, s)._data for s in ("_" + s for s in SWITCHES)) == switches
    if kind is CustomItem:
        config.custom_item.body.name = "copy"  # the body is named after its item
    assert Item._getConfig(copy) == config
    # the names were restored, not looked up
    with pytest.raises(NameError, match="No task region named"):
        copy.getTaskRegions()
    for name in ("a", "b"):
        TaskRegion(workspace=other, name=name)
    assert sorted(copy.getTaskRegions()) == ["a", "b"]


@pytest.mark.parametrize("kind", [Item, Drawer, Table])
def test_only_the_exact_kinds_have_a_configuration(workspace, kind):
    item = kind(workspace=workspace, name="odd")
    with pytest.raises(TypeError) as error:
        Item._getConfig(item)
    assert str(error.value) == "Unsupported item 'odd'"


def test_a_configuration_without_a_kind_makes_nothing(workspace):
    config = item_pb2.ItemConfig(task_regions=["a"], check_robot_base_collision=True)
    with pytest.raises(TypeError) as error:
        Item._CreateFromConfig(workspace=workspace, config=config, name="ghost")
    assert str(error.value) == "Unsupported item 'ghost'"
    assert workspace.getItems() == [] and workspace._getOriginLink().children() == []


def test_the_desk_wins_when_both_kinds_are_set(workspace):
    config = item_pb2.ItemConfig()
    config.desk.SetInParent()
    config.custom_item.body.name = "ignored"
    assert type(Item._CreateFromConfig(workspace=workspace, config=config, name="d")) is Desk


def test_a_member_that_cannot_be_applied_registers_nothing(workspace):
    config = item_pb2.ItemConfig(custom_item={"body": {"surfaces": [{"material": "gold"}]}})
    with pytest.raises(KeyError) as error:
        Item._CreateFromConfig(workspace=workspace, config=config, name="c")
    assert error.value.args == ("gold",)
    assert workspace.getItems() == [] and workspace._getOriginLink().children() == []


def test_a_taken_name_stops_the_factory(workspace):
    first = CustomItem(workspace=workspace, name="c")
    config = item_pb2.ItemConfig(custom_item={})
    with pytest.raises(NameError):
        Item._CreateFromConfig(workspace=workspace, config=config, name="c")
    assert workspace.getItem("c") is first and workspace._getOriginLink().children() == [first._getBaseLink()]
