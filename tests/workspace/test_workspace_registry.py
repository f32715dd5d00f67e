import pytest

from halvorn.dynamics import _Link
from halvorn.node import Node
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

HEADERS = "  Robots\n  Tool Frames\n  Effectors\n  Items\n  Cameras\n  Fiducials\n  Task Regions\n"

# noun, list operation, lookup, add operation, its argument
KINDS = [
    ("robot", "getRobots", "getRobot", "_addRobot", "robot"),
    ("tool frame", "getToolFrames", "getToolFrame", "_addToolFrame", "tool"),
    ("effector", "getEffectors", "getEffector", "_addEffector", "effector"),
    ("item", "getItems", "getItem", "_addItem", "item"),
    ("camera", "getCameras", "getCamera", "_addCamera", "camera"),
    ("fiducial", "getFiducials", "getFiducial", "_addFiducial", "fiducial"),
    ("task region", "getTaskRegions", "getTaskRegion", "_addTaskRegion", "task_region"),
]


@pytest.fixture
def workspace():
    return Workspace()


def test_an_empty_workspace(workspace):
    origin = workspace._getOriginLink()
    assert isinstance(origin, _Link) and origin.name() == "Workspace origin link"
    assert origin.parent() is None and origin.children() == [] and origin.getBody() is None
    assert str(workspace) == HEADERS
    assert all(getattr(workspace, kind[1])() == [] for kind in KINDS)


@pytest.mark.parametrize("noun, _, lookup, __, ___", KINDS)
@pytest.mark.parametrize("name, shown", [("ghost", "ghost"), (42, "42")])
def test_lookup_of_a_missing_name(workspace, noun, _, lookup, __, ___, name, shown):
    with pytest.raises(NameError) as error:
        getattr(workspace, lookup)(name=name)
    assert str(error.value) == f"No {noun} named '{shown}'"


def test_a_tool_frame_is_listed_and_found(workspace):
    tool = ToolFrame(workspace=workspace, name="tcp")
    assert workspace.getToolFrames() == ["tcp"] and workspace.getToolFrame("tcp") is tool
    assert workspace._tool_frames == {"tcp": tool}
    assert str(workspace) == HEADERS.replace("  Effectors\n", "    'tcp' (type=ToolFrame)\n  Effectors\n")
    with pytest.raises(NameError, match="No robot named 'tcp'"):
        workspace.getRobot("tcp")


def test_names_keep_registration_order_and_lists_are_new(workspace):
    for name in ("zeta", "alpha", "mid"):
        ToolFrame(workspace=workspace, name=name)
    names = workspace.getToolFrames()
    assert names == ["zeta", "alpha", "mid"]
    names.append("extra")
    assert workspace.getToolFrames() == ["zeta", "alpha", "mid"]
    workspace.getToolFrame("zeta").delete()
    ToolFrame(workspace=workspace, name="zeta")
    assert workspace.getToolFrames() == ["alpha", "mid", "zeta"]


def test_subclasses_land_in_their_kind_table(workspace):
    class Gripper(ToolFrame):
        pass

    tool = Gripper(workspace=workspace, name="jaw")
    assert workspace.getToolFrame("jaw") is tool and tool.type() == "Gripper"
    assert "    'jaw' (type=Gripper)\n" in str(workspace)


@pytest.mark.parametrize("other", [3, "tcp", Node.__new__(Node)])
def test_add_node_refuses_objects_of_no_kind(workspace, other):
    with pytest.raises(TypeError) as error:
        workspace._addNode(node=other)
    assert str(error.value) == f"{type(other)} cannot be added to workspace"
    assert all(getattr(workspace, kind[1])() == [] for kind in KINDS)


@pytest.mark.parametrize("_, __, ___, add, argument", KINDS)
def test_add_operations_check_the_class(workspace, _, __, ___, add, argument):
    with pytest.raises(AssertionError):
        getattr(workspace, add)(**{argument: object()})
    assert all(getattr(workspace, kind[1])() == [] for kind in KINDS)


def test_add_operation_refuses_a_taken_name(workspace):
    first = ToolFrame(workspace=workspace, name="tcp")
    lone = ToolFrame(workspace=Workspace(), name="tcp")
    with pytest.raises(NameError, match="'tcp'"):
        workspace._addToolFrame(tool=lone)
    assert workspace.getToolFrame("tcp") is first


def test_remove_goes_by_identity(workspace):
    tool = ToolFrame(workspace=workspace, name="tcp")
    namesake = ToolFrame(workspace=Workspace(), name="tcp")
    with pytest.raises(KeyError):
        workspace._removeNode(node=namesake)
    assert workspace.getToolFrame("tcp") is tool
    workspace._removeNode(node=tool)
    with pytest.raises(KeyError) as error:
        workspace._removeNode(node=tool)
    assert error.value.args == ("tcp",)
    workspace._removeNode(node="not a node")
    workspace._removeNode(node=5)


def test_reset_forgets_everything(workspace):
    old_origin = workspace._getOriginLink()
    tool = ToolFrame(workspace=workspace, name="tcp")
    old_origin.addChild(tool._getBaseLink())
    workspace._reset()
    assert workspace._getOriginLink() is not old_origin and str(workspace) == HEADERS
    assert tool._getBaseLink().parent() is old_origin
    with pytest.raises(NameError):
        workspace.getToolFrame("tcp")
    assert ToolFrame(workspace=workspace, name="tcp") is workspace.getToolFrame("tcp")
    with pytest.raises(KeyError):
        tool.delete()


def test_text_of_a_filled_workspace(cell):
    holder = Node(workspace=cell, name="arm")
    for name in ("tcp", "flange"):
        holder._addChild(child=ToolFrame(workspace=cell, name=name), parent_link=holder._getBaseLink())
    Node(workspace=cell, name="box")
    assert str(cell) == (
        "  Robots\n"
        "  Tool Frames\n"
        "    'tcp' (type=ToolFrame)\n"
        "    'flange' (type=ToolFrame)\n"
        "  Effectors\n"
        "  Items\n"
        "    'arm' (type=Node)\n"
        "      'tcp' (type=ToolFrame)\n"
        "      'flange' (type=ToolFrame)\n"
        "    'box' (type=Node)\n"
        "  Cameras\n"
        "  Fiducials\n"
        "  Task Regions\n")


def test_a_workspace_subclass_is_asked_to_reset():
    class Counting(Workspace):
        resets = 0

        def _reset(self):
            type(self).resets += 1
            super()._reset()

    workspace = Counting()
    assert Counting.resets == 1 and str(workspace) == HEADERS
