import gc
import weakref

import numpy as np
import pytest
from draxen.api import dynamics_pb2, tool_pb2

from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

P = Pose.CreateFromVector([0.1, 0.2, 0.3, 0.0, 0.0, np.pi / 2])
Q = Pose.CreateFromVector([0.0, 0.0, 0.15, np.pi / 4, 0.0, 0.0])


def same(a, b):
    return np.allclose(a.toVector(), b.toVector(), atol=1e-12)


@pytest.fixture
def workspace():
    return Workspace()


@pytest.fixture
def arm(cell):
    """A node with a rotary joint 'elbow' about z; its link 'flange' is 0.4 along x of the elbow."""
    node = Node(workspace=cell, name="arm")
    chain = dynamics_pb2.Chain()
    chain.bodies.add(name="shoulder")
    chain.bodies.add(name="flange")
    joint = chain.joints.add(name="elbow", parent="shoulder", child="flange", dof=dynamics_pb2.ROTARY_1DOF)
    joint.axis.z = 1
    joint.pose.position.x = 0.4
    node._unlinkParentFromOrigin()
    node._chain._setConfig(config=chain)
    node._syncParentToOrigin()
    return node


def hang(tool, arm):
    arm._addChild(child=tool, parent_link=arm._chain._findLink("flange"))


def test_a_configuration_shows_the_tool_link_frame_again(workspace):
    tool = ToolFrame(workspace=workspace, name="tcp")
    tool.showCoordinates(False)
    tool._setConfig(config=tool._getConfig())
    assert tool.getCoordinatesVisible()


def test_tool_pose_follows_the_joints_of_its_link(cell, arm):
    tool = ToolFrame(workspace=cell, name="tcp", pose=P)
    hang(tool, arm)
    flange = arm._chain._findLink("flange")
    for angle in (0.0, 0.7, -2.0):
        arm._chain.setPositions([angle])
        assert same(tool.getToolPose(), flange.getWorldPose() @ P)
    arm.setBasePose(Pose(position=[0, 0, 1]))
    c, s = np.cos(-2.0), np.sin(-2.0)
    expected = np.array([0.4, 0, 1]) + np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]]) @ P.position()
    assert np.allclose(tool.getToolPose().position(), expected, atol=1e-12)


def test_configuration_round_trip(workspace):
    source = ToolFrame(workspace=workspace, name="tcp", pose=P)
    config = source._getConfig()
    assert isinstance(config, tool_pb2.ToolFrame) and config is not source._getConfig()
    assert np.allclose([config.pose.position.x, config.pose.orientation.z], [0.1, np.pi / 2])
    copy = ToolFrame._CreateFromConfig(workspace=Workspace(), config=config, name="copy")
    assert type(copy) is ToolFrame and same(copy.getRelativePose(), P) and same(copy.getToolPose(), P)
    assert copy._workspace.getToolFrames() == ["copy"] and copy._getBaseLink().parent() is None
    copy._setConfig(config=tool_pb2.ToolFrame())
    assert same(copy.getRelativePose(), Pose()) and list(copy._chain._links) == ["copy-base", "copy-body"]


def test_configuring_a_hung_tool_frame_keeps_it_on_its_link(cell, arm):
    tool = ToolFrame(workspace=cell, name="tcp")
    hang(tool, arm)
    old_base = tool._getBaseLink()
    tool._setConfig(config=ToolFrame(workspace=cell, name="spare", pose=Q)._getConfig())
    flange = arm._chain._findLink("flange")
    assert tool._getBaseLink() is not old_base and tool._getBaseLink().parent() is flange
    assert flange.children() == [tool._getBaseLink()] and old_base.parent() is None
    assert same(tool.getToolPose(), flange.getWorldPose() @ Q)


def test_deleting_a_hung_tool_frame(cell, arm):
    tool = ToolFrame(workspace=cell, name="tcp")
    hang(tool, arm)
    tool.delete()
    assert cell.getToolFrames() == [] and arm._getChildren() == []
    assert arm._chain._findLink("flange").children() == [] and tool._getBaseLink().parent() is None
    with pytest.raises(KeyError):
        tool.delete()


def test_the_workspace_text_shows_a_tool_frame_under_its_holder(cell, arm):
    hang(ToolFrame(workspace=cell, name="tcp"), arm)
    assert str(arm) == "'arm' (type=Node)\n  'tcp' (type=ToolFrame)\n"
    assert "  Tool Frames\n    'tcp' (type=ToolFrame)\n  Effectors\n" in str(cell)
    assert "  Items\n    'arm' (type=Node)\n      'tcp' (type=ToolFrame)\n  Cameras\n" in str(cell)


def test_dropped_tool_frames_are_freed():
    workspace = Workspace()
    tools = [ToolFrame(workspace=workspace, name=f"tcp{i}", pose=P) for i in range(3)]
    tools[0]._addChild(child=tools[1], parent_link=tools[0]._chain._findLink("tcp0-body"))
    tools[2].getProperty("Relative Pose")(Q)
    refs = [weakref.ref(obj) for obj in [workspace, *tools]]
    del workspace, tools
    gc.collect()
    assert [r() for r in refs] == [None] * 4
