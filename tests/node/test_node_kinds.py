"""What every kind of node shares, walked over a table of the kinds: registration in its workspace
table and under the origin, removal, names, a constructor that fails, state, and freeing; then the
families rebuilt from a message, the kinds read from a description file, and the two frames (a tool
frame and a task region: a body on a fixed joint at a relative pose)."""
import gc
import os
import re
import weakref
from typing import Callable, NamedTuple, Optional

import numpy as np
import pytest
from draxen.api import camera_pb2, effector_pb2, fiducial_pb2, item_pb2, robot_pb2, task_pb2
from helpers.ur5e import make_ur5e

from halvorn import constants
from halvorn.camera import Camera, CameraIntrinsics, RealsenseD405, RealsenseD435i
from halvorn.effector import Effector, FrankaHand, RobotiqGripper2F85
from halvorn.entity import Entity
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.item import CustomItem, Desk, Item
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.robot import Robot, UR5eRobot, UR10eRobot
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame

D435I_FILE = "realsense_description/d435i/d435i.zdf"
MARKER_FILE = "fiducial_description/fiducial.zdf"
HAND_FILE = "franka_description/hand/hand.zdf"
ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]
P = Pose.CreateFromVector([0.1, 0.2, 0.3, 0.0, 0.0, np.pi / 2])
Q = Pose.CreateFromVector([0.0, 0.0, 0.15, np.pi / 4, 0.0, 0.0])
LOW = Pose.CreateFromVector([-0.1, -0.2, 0.0, 0.0, 0.0, 0.0])
HIGH = Pose.CreateFromVector([0.1, 0.2, 0.05, 0.0, 0.0, 0.0])


def same(a, b):
    return np.allclose(a.toVector(), b.toVector(), atol=1e-12)


class Kind(NamedTuple):
    id: str
    cls: type
    make: Callable  # (cls, workspace, name): a node of cls, the row's class or a subclass of it
    table: str  # the heading of its workspace table in the workspace's text
    listing: str
    lookup: str
    own: str  # a setting it registers, its own where it has one
    state: Optional[type] = None  # the message of its state, if it has one of its own
    hung: bool = True  # hangs under the origin when built (a tool frame waits for its holder)
    held: Callable = lambda node: []  # what the node holds that goes with it
    sibling: Optional[type] = None  # another class of the kind, built the same way

    def list(self, workspace):
        return getattr(workspace, self.listing)()

    def find(self, workspace, name):
        return getattr(workspace, self.lookup)(name)


# In the order of the workspace's tables; the plain node files into the items table of the `cell`.
KINDS = [
    Kind("robot", Robot, lambda cls, ws, name: make_ur5e(ws, name, cls), "Robots", "getRobots", "getRobot",
         "Joint Positions", robot_pb2.RobotState),
    Kind("tool frame", ToolFrame, lambda cls, ws, name: cls(workspace=ws, name=name, pose=P), "Tool Frames",
         "getToolFrames", "getToolFrame", "Relative Pose", hung=False),
    Kind("effector", FrankaHand, lambda cls, ws, name: cls(ws, name), "Effectors", "getEffectors", "getEffector",
         "Joint Positions", effector_pb2.EffectorState, sibling=RobotiqGripper2F85),
    Kind("node", Node, lambda cls, ws, name: cls(workspace=ws, name=name), "Items", "getItems", "getItem",
         "Base Pose"),
    Kind("item", Item, lambda cls, ws, name: cls(workspace=ws, name=name), "Items", "getItems", "getItem",
         "Check Other Item Collision", item_pb2.ItemState, sibling=CustomItem),
    Kind("camera", Camera, lambda cls, ws, name: cls(ws, name, D435I_FILE, CameraIntrinsics()), "Cameras",
         "getCameras", "getCamera", "Camera Intrinsics", camera_pb2.CameraState,
         held=lambda camera: [camera.getIntrinsics()]),
    Kind("fiducial", VisualMarker, lambda cls, ws, name: cls(ws, name), "Fiducials", "getFiducials", "getFiducial",
         "Marker Length", fiducial_pb2.FiducialState),
    Kind("task region", TaskRegion, lambda cls, ws, name: cls(workspace=ws, name=name, pose=P, lower=LOW, upper=HIGH),
         "Task Regions", "getTaskRegions", "getTaskRegion", "Upper Bound", task_pb2.TaskRegionState),
]
WITH_STATE = [kind for kind in KINDS if kind.state]


def kinds(rows):
    return pytest.mark.parametrize("kind", rows, ids=[row.id for row in rows])


def hung(kind, node, workspace):
    """Whether the node's base link is the origin's one child (for a tool frame: hangs nowhere yet)."""
    base, origin = node._getBaseLink(), workspace._getOriginLink()
    if kind.hung:
        return base.parent() is origin and [link is base for link in origin.children()] == [True]
    return base.parent() is None and origin.children() == []


def failing(kind, failure):
    """A class of the kind whose constructor fails: after the node registered and wrote a setting, while
    the kind registers its own setting, or while it builds its chain."""
    if failure == "after registering":
        class Failing(kind.cls):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                self.getProperty("Base Pose")(Pose())
                raise RuntimeError("refused")
    elif failure == "registering its own setting":
        class Failing(kind.cls):
            def _register(self, property):
                if property._name == kind.own:
                    raise RuntimeError("refused")
                return super()._register(property)
    else:
        class Failing(kind.cls):
            def _setupChain(self):
                raise RuntimeError("refused")
    return Failing


@kinds(KINDS)
def test_a_new_node_is_registered_and_hung(cell, kind):
    node = kind.make(kind.cls, cell, "n")
    assert isinstance(node, Entity) and isinstance(node, Node) and node.type() == kind.cls.__name__
    assert node._workspace is cell and kind.list(cell) == ["n"] and kind.find(cell, "n") is node
    assert hung(kind, node, cell)


@kinds(KINDS)
def test_delete_unregisters_and_unhooks(cell, kind):
    node = kind.make(kind.cls, cell, "n")
    base = node._getBaseLink()
    node.delete()
    assert kind.list(cell) == [] and base.parent() is None and cell._getOriginLink().children() == []
    assert node._workspace is cell and node._getBaseLink() is base
    with pytest.raises(KeyError):
        node.delete()
    namesake = kind.make(kind.cls, cell, "n")
    with pytest.raises(KeyError):
        node.delete()
    assert kind.find(cell, "n") is namesake


@kinds(KINDS)
def test_removal_after_a_reset_goes_by_identity(cell, kind):
    first = kind.make(kind.cls, cell, "n")
    cell._reset()
    second = kind.make(kind.cls, cell, "n")
    with pytest.raises(KeyError):
        first.delete()
    assert kind.find(cell, "n") is second
    second.delete()
    with pytest.raises(KeyError):
        second.delete()


SECOND = {"same class": lambda kind: kind.cls, "a subclass": lambda kind: type("Other", (kind.cls,), {}),
          "a sibling class": lambda kind: kind.sibling}
TAKEN = [pytest.param(kind, second, id=f"{kind.id}-{second}") for kind in KINDS for second in SECOND
         if second != "a sibling class" or kind.sibling]


@pytest.mark.parametrize("kind, second", TAKEN)
def test_a_taken_name_is_refused_and_the_first_stays(cell, kind, second):
    first = kind.make(kind.cls, cell, "n")
    with pytest.raises(NameError, match="'n'"):
        kind.make(SECOND[second](kind), cell, "n")
    assert kind.find(cell, "n") is first and kind.list(cell) == ["n"] and hung(kind, first, cell)


@kinds(KINDS)
def test_nodes_of_different_kinds_may_share_a_name(cell, kind):
    """The kind and one kind of every other table, all under one name."""
    others = {}
    for row in KINDS:
        if row.table != kind.table:
            others.setdefault(row.table, row)
    rows = sorted([kind, *others.values()], key=KINDS.index)
    nodes = [row.make(row.cls, cell, "shared") for row in rows]
    assert all(row.find(cell, "shared") is node for row, node in zip(rows, nodes))
    assert str(cell) == "".join(f"  {row.table}\n    'shared' (type={row.cls.__name__})\n" for row in rows)


# Only the frames build their chain through the object.
FAILURES = [pytest.param(kind, failure, id=f"{kind.id}-{failure}") for kind in KINDS
            for failure in ["after registering", "registering its own setting", "building its chain"]
            if failure != "building its chain" or kind.id in ("tool frame", "task region")]


@pytest.mark.parametrize("kind, failure", FAILURES)
def test_a_constructor_that_fails_leaves_the_name_free(cell, kind, failure):
    with pytest.raises(RuntimeError, match="refused"):
        kind.make(failing(kind, failure), cell, "n")
    assert kind.list(cell) == [] and cell._getOriginLink().children() == []
    again = kind.make(kind.cls, cell, "n")
    assert again.name() == "n" and kind.find(cell, "n") is again and hung(kind, again, cell)


@kinds(KINDS)
def test_a_failed_namesake_does_not_withdraw_the_first(cell, kind):
    first = kind.make(kind.cls, cell, "n")
    with pytest.raises(NameError):
        kind.make(failing(kind, "after registering"), cell, "n")
    assert kind.find(cell, "n") is first and hung(kind, first, cell)


@kinds(WITH_STATE)
def test_state_round_trips_through_set_base_pose(cell, kind):
    calls = []

    class Tracked(kind.cls):
        def setBasePose(self, pose, *args, **kwargs):
            calls.append(pose)
            super().setBasePose(pose, *args, **kwargs)

    source = kind.make(kind.cls, cell, "source")
    source.setBasePose(Pose([0.1, -0.2, 1.5], [0.0, 0.3, -0.4]))
    state = source._getState()
    assert isinstance(state, kind.state)
    target = kind.make(Tracked, cell, "target")
    assert target._setState(state=state) is None
    assert len(calls) == 1 and target.getBasePose() is calls[0]
    np.testing.assert_allclose(target.getBasePose().toVector(), [0.1, -0.2, 1.5, 0.0, 0.3, -0.4])
    np.testing.assert_allclose(target._getBaseLink().getWorldPose().toVector(), source.getBasePose().toVector())


@kinds(KINDS)
def test_a_dropped_cell_is_freed(cell_class, kind):
    cell = cell_class()

    class Own(kind.cls):
        def setBasePose(self, pose, *args, **kwargs):
            super().setBasePose(pose, *args, **kwargs)

    nodes = [kind.make(kind.cls, cell, "a"), kind.make(Own, cell, "b")]
    nodes[1].getProperty("Base Pose")(Pose(position=[1, 0, 0]))
    held = [part for node in nodes for part in kind.held(node)]
    refs = [weakref.ref(obj) for obj in [cell, *nodes, *held, cell._getOriginLink()]]
    del cell, nodes, held
    gc.collect()
    assert [ref() for ref in refs] == [None] * len(refs)


# --- The families: a base class that writes the message of its exact kind and rebuilds from one ---

class Family(NamedTuple):
    id: str
    base: type
    unsupported: str  # the error for a class of no kind, with {} for its name
    message: type  # the family's message
    empty: Callable  # a message of no kind
    plain: Callable  # (workspace, name): an object of the base class itself, or of no kind
    presets: tuple
    listing: str
    lookup: str


FAMILIES = [
    Family("robot", Robot, "Unsupported robot: {}", robot_pb2.RobotConfig, robot_pb2.RobotConfig,
           lambda ws, name: make_ur5e(ws, name), (UR5eRobot,), "getRobots", "getRobot"),
    Family("effector", Effector, "Unsupported effector: {}", effector_pb2.EffectorConfig, effector_pb2.EffectorConfig,
           lambda ws, name: Effector(ws, name, HAND_FILE, 2, [0.04] * 2, [0.0] * 2),
           (RobotiqGripper2F85, FrankaHand), "getEffectors", "getEffector"),
    Family("item", Item, "Unsupported item '{}'", item_pb2.ItemConfig, item_pb2.ItemConfig,
           lambda ws, name: Item(workspace=ws, name=name), (Desk, CustomItem), "getItems", "getItem"),
    Family("camera", Camera, "Unsupported camera: {}", camera_pb2.CameraConfig,
           lambda: camera_pb2.CameraConfig(intrinsics=camera_pb2.CameraIntrinsics(width=1)),
           lambda ws, name: Camera(ws, name, D435I_FILE, CameraIntrinsics()), (RealsenseD435i, RealsenseD405),
           "getCameras", "getCamera"),
    Family("fiducial", Fiducial, "Unsupported fiducial: {}", fiducial_pb2.FiducialConfig, fiducial_pb2.FiducialConfig,
           lambda ws, name: Fiducial(ws, name, MARKER_FILE), (VisualMarker,), "getFiducials", "getFiducial"),
]
PRESETS = [pytest.param(family, preset, id=preset.__name__) for family in FAMILIES for preset in family.presets]


def unsupported(family, name):
    return "^" + re.escape(family.unsupported.format(name)) + "$"


@pytest.mark.parametrize("family", FAMILIES, ids=[family.id for family in FAMILIES])
def test_the_base_class_itself_has_no_configuration(workspace, family):
    plain = family.plain(workspace, "plain")
    with pytest.raises(TypeError, match=unsupported(family, "plain")):
        family.base._getConfig(plain)
    with pytest.raises(NotImplementedError):
        plain._setConfig(config=family.message())
    for stranger in (workspace, CameraIntrinsics()):
        with pytest.raises(TypeError, match=f"expects an? {family.base.__name__}"):
            family.base._getConfig(stranger)
    assert getattr(workspace, family.lookup)("plain") is plain


@pytest.mark.parametrize("family, preset", PRESETS)
def test_only_the_exact_class_has_a_configuration(workspace, family, preset):
    class Derived(preset):
        pass

    derived = Derived(workspace, "derived")
    with pytest.raises(TypeError, match=unsupported(family, "derived")):
        family.base._getConfig(derived)
    assert getattr(workspace, family.lookup)("derived") is derived


@pytest.mark.parametrize("family", FAMILIES, ids=[family.id for family in FAMILIES])
def test_a_message_without_a_kind_builds_nothing(workspace, family):
    with pytest.raises(TypeError, match=unsupported(family, "lost")):
        family.base._CreateFromConfig(workspace, family.empty(), "lost")
    assert getattr(workspace, family.listing)() == [] and workspace._getOriginLink().children() == []


@pytest.mark.parametrize("family, preset", PRESETS)
def test_the_factory_refuses_a_taken_name(workspace, family, preset):
    first = preset(workspace, "n")
    with pytest.raises(NameError):
        family.base._CreateFromConfig(workspace, family.base._getConfig(first), "n")
    assert getattr(workspace, family.lookup)("n") is first and getattr(workspace, family.listing)() == ["n"]


@pytest.mark.parametrize("preset, donor", [(RealsenseD435i, RealsenseD405), (VisualMarker, RealsenseD405),
                                           (UR5eRobot, UR10eRobot)], ids=lambda cls: cls.__name__)
def test_the_description_file_is_read_through_the_object(workspace, preset, donor):
    class Swapped(preset):
        REL_ZDF_FILENAME = donor.REL_ZDF_FILENAME

    swapped, given, own = Swapped(workspace, "swapped"), donor(workspace, "donor"), preset(workspace, "own")
    assert swapped._chain._getConfig() == given._chain._getConfig()
    assert swapped._chain._getConfig() != own._chain._getConfig()
    assert swapped._getBaseLink().name() == given._getBaseLink().name()


# --- The kinds built from a description file, named under the resource folder ---

class FileKind(NamedTuple):
    cls: type
    rest: tuple  # the constructor's arguments after the file
    listing: str
    file: str  # its description, under the resource folder
    folder: str  # the folder of descriptions that holds it

    def make(self, workspace, name, file):
        return self.cls(workspace, name, file, *self.rest)

    def snippet(self, file):
        """The same construction in a snippet, of the workspace `workspace`."""
        return f"{self.cls.__name__}(workspace, 'n', {', '.join(map(repr, (file, *self.rest)))})"


FILE_KINDS = [
    FileKind(Camera, (None,), "getCameras", D435I_FILE, "realsense_description/d435i"),
    FileKind(Fiducial, (), "getFiducials", MARKER_FILE, "fiducial_description"),
    FileKind(Effector, (2, [0.04] * 2, [0.0] * 2), "getEffectors", HAND_FILE, "franka_description/hand"),
]
file_kinds = pytest.mark.parametrize("kind", FILE_KINDS, ids=[kind.cls.__name__ for kind in FILE_KINDS])


@file_kinds
def test_a_file_is_joined_onto_the_resource_folder(workspace, kind):
    absolute = kind.make(workspace, "absolute", os.path.join(constants.RESOURCE_PATH, kind.file))
    relative = kind.make(workspace, "relative", kind.file)
    assert absolute._chain._getConfig() == relative._chain._getConfig()


@file_kinds
@pytest.mark.parametrize("file, error", [(None, TypeError), ("missing.zdf", AssertionError),
                                         ("meshes", AssertionError)])
def test_a_bad_file_registers_nothing(workspace, kind, file, error):
    with pytest.raises(error):
        kind.make(workspace, "n", file and f"{kind.folder}/{file}")
    assert getattr(workspace, kind.listing)() == [] and workspace._getOriginLink().children() == []


@file_kinds
def test_a_missing_file_is_refused_under_optimisation(run_optimized, kind):
    result = run_optimized(
        f"from {kind.cls.__module__} import {kind.cls.__name__}\n"
        "from halvorn.workspace import Workspace\n"
        "workspace = Workspace()\n"
        "try:\n"
        f"    {kind.snippet(kind.folder + '/none.zdf')}\n"
        "except AssertionError:\n"
        f"    print('refused', workspace.{kind.listing}())\n")
    assert result.stdout == "refused []\n", result.stderr


# --- The frames: a tool frame and a task region, a body on a fixed joint at a relative pose ---

class Frame(NamedTuple):
    id: str
    cls: type
    settings: list  # its own settings, after the entity's
    defaults: list  # the getters of its poses, each of one default pose shared by every frame
    pose: str  # the getter of the frame's pose in the world
    keywords: list  # the constructor arguments that take a pose
    listing: str
    lookup: str


FRAMES = [
    Frame("tool frame", ToolFrame, ["Relative Pose"], ["getRelativePose"], "getToolPose", ["pose"],
          "getToolFrames", "getToolFrame"),
    Frame("task region", TaskRegion, ["Relative Pose", "Lower Bound", "Upper Bound"],
          ["getRelativePose", "getLowerBound", "getUpperBound"], "getTaskPose", ["pose", "lower", "upper"],
          "getTaskRegions", "getTaskRegion"),
]
frames = pytest.mark.parametrize("frame", FRAMES, ids=[frame.id for frame in FRAMES])


@frames
def test_a_frame_is_a_body_on_a_fixed_joint(workspace, frame):
    node = frame.cls(workspace=workspace, name="f", pose=P)
    assert list(node._chain._links) == ["f-base", "f-body"] and node._getJointName() == "f-joint"
    joint = node._chain._getJoint("f-joint")
    assert joint.dofs() == 0 and same(joint._base_pose, P)
    assert node._getBaseLink().children() == [node._chain._findLink("f-body")]
    assert list(node.getProperties()) == ENTITY_SETTINGS + frame.settings
    assert node._pose is node.getProperty("Relative Pose") and node.getRelativePose() is P
    # only the frame of the body is shown
    assert node._display_link_frames == ["f-body"] and node.getCoordinatesVisible()
    assert not node._chain.getCoordinatesVisible(link_names=["f-base"])


@frames
def test_the_default_poses_are_one_shared_pose(workspace, frame):
    one, two = (frame.cls(workspace=workspace, name=name) for name in ("one", "two"))
    for getter in frame.defaults:
        assert getattr(one, getter)() is getattr(two, getter)() and same(getattr(one, getter)(), Pose())
    assert same(getattr(one, frame.pose)(), Pose())


@frames
def test_the_frame_pose_follows_the_relative_pose(workspace, frame):
    node = frame.cls(workspace=workspace, name="f", pose=P)
    assert same(getattr(node, frame.pose)(), P)
    for _ in range(2):
        node.setRelativePose(Q)
        assert node.getRelativePose() is Q and same(getattr(node, frame.pose)(), Q)
        assert node._chain._getJoint("f-joint")._base_pose is Q


@frames
def test_the_relative_pose_property(workspace, frame):
    calls = []

    class Tracked(frame.cls):
        def setRelativePose(self, pose):
            calls.append(pose)
            super().setRelativePose(pose=pose)

    node = Tracked(workspace=workspace, name="f", pose=P)
    node.getProperty("Relative Pose")(Q)
    assert calls == [Q] and node.getProperty("Relative Pose")() is Q and node.type() == "Tracked"
    assert node._chain._getJoint("f-joint")._base_pose is Q
    with pytest.raises(TypeError, match="Property 'Relative Pose' expects"):
        node.getProperty("Relative Pose")([0, 0, 0])
    with pytest.raises(TypeError):
        node.setRelativePose("pose")
    assert node.getRelativePose() is Q and same(getattr(node, frame.pose)(), Q)


@frames
def test_names_are_used_as_given(workspace, frame):
    node = frame.cls(workspace=workspace, name="crate/slot")
    assert list(node._chain._links) == ["crate/slot-base", "crate/slot-body"]
    assert node._getJointName() == "crate/slot-joint" and getattr(workspace, frame.lookup)("crate/slot") is node


@pytest.mark.parametrize("frame, keyword", [pytest.param(frame, keyword, id=f"{frame.id}-{keyword}")
                                            for frame in FRAMES for keyword in frame.keywords])
def test_a_wrong_pose_is_refused_before_registering(workspace, frame, keyword):
    with pytest.raises(TypeError, match="Pose"):
        frame.cls(workspace=workspace, name="f", **{keyword: [0, 0, 0, 0, 0, 0]})
    assert getattr(workspace, frame.listing)() == []
