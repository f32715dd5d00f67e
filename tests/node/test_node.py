import gc
import inspect
import weakref

import pytest
from draxen.api import dynamics_pb2
from google.protobuf import json_format

from halvorn.constants import HV_OBJECT_FILE_EXT
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace


def hangs_under_origin(node, workspace):
    base, origin = node._getBaseLink(), workspace._getOriginLink()
    return base.parent() is origin and any(child is base for child in origin.children())


def test_a_bare_node_is_refused_by_the_workspace():
    workspace = Workspace()
    with pytest.raises(TypeError, match=r"^<class 'halvorn\.node\.Node'> cannot be added to workspace$"):
        Node(workspace=workspace, name="stray")
    assert workspace._getOriginLink().children() == []


class Failing(Node):
    """Fails after the node registered, as a kind whose own checks fail would."""
    def __init__(self, workspace, name, fail=True):
        super().__init__(workspace=workspace, name=name)
        self.getProperty("Base Pose")(Pose())
        if fail:
            raise ValueError("bad settings")


def test_a_constructor_that_fails_after_registering_leaves_the_name_free(cell):
    with pytest.raises(ValueError, match="bad settings"):
        Failing(cell, "crate")
    assert cell.getItems() == [] and cell._getOriginLink().children() == []
    again = Failing(cell, "crate", fail=False)
    assert cell.getItem("crate") is again and hangs_under_origin(again, cell)
    assert str(inspect.signature(Failing)) == "(workspace, name, fail=True)"


def test_a_node_without_a_base_link_is_not_left_registered(cell, tmp_path):
    empty = tmp_path / ("empty" + HV_OBJECT_FILE_EXT)
    empty.write_text(json_format.MessageToJson(dynamics_pb2.Chain()))
    with pytest.raises(RuntimeError, match="^'hollow' does not have a base link$"):
        Node(workspace=cell, name="hollow", file=str(empty))
    assert cell.getItems() == []


def test_sync_and_unlink(cell):
    node = Node(workspace=cell, name="crate")
    node._syncParentToOrigin()
    assert cell._getOriginLink().children() == [node._getBaseLink()]
    node._unlinkParentFromOrigin()
    assert node._getBaseLink().parent() is None and cell._getOriginLink().children() == []
    node._unlinkParentFromOrigin()
    node._syncParentToOrigin()
    assert hangs_under_origin(node, cell)


def test_delete_takes_the_children_out_of_the_workspace(cell):
    holder = Node(workspace=cell, name="holder")
    tools = [ToolFrame(workspace=cell, name=name) for name in ("tcp", "tip")]
    for tool in tools:
        holder._addChild(child=tool, parent_link=holder._getBaseLink())
    origin_children = cell._getOriginLink().children()
    tools[0].delete()
    assert cell.getToolFrames() == ["tip"] and holder._getChildren() == [tools[1]]
    assert holder._getBaseLink().children() == [tools[1]._getBaseLink()]
    assert cell._getOriginLink().children() == origin_children
    holder.delete()
    assert cell.getItems() == [] and cell.getToolFrames() == [] and holder._getBaseLink().children() == []


def test_create_from_config_is_for_the_kinds():
    with pytest.raises(NotImplementedError) as error:
        Node._CreateFromConfig(workspace=None, config=None, name="x")
    assert error.value.args == ()


def test_a_dropped_cell_is_freed(cell_class):
    cell = cell_class()

    class Crate(Node):
        def setBasePose(self, pose):
            super().setBasePose(pose=pose)

    crates = [Crate(workspace=cell, name=f"crate{i}") for i in range(3)]
    crates[0].getProperty("Base Pose")(Pose(position=[1, 0, 0]))
    tools = [ToolFrame(workspace=cell, name=f"tcp{i}") for i in range(2)]
    crates[0]._addChild(child=tools[0], parent_link=crates[0]._getBaseLink())
    refs = [weakref.ref(obj) for obj in [cell, *crates, *tools, cell._getOriginLink()]]
    del cell, crates, tools
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
