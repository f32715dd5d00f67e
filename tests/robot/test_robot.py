import gc
import logging
import weakref

import numpy as np
import pytest
from draxen.api import item_pb2, robot_pb2
from helpers.ur5e import UR5E_FILE, dh_frames, make_ur5e, matrix

from halvorn import constants
from halvorn.effector import Effector, FrankaHand, RobotiqGripper2F85
from halvorn.item import Item
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.robot import Robot, _GraspedItem
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]
Q1 = [0.3, -1.2, 1.5, -0.7, 1.1, 2.0]
Q2 = [-0.9, -0.4, -1.1, 2.2, -0.6, 0.25]
BASE = Pose.CreateFromVector([0.4, -0.2, 0.75, 0.0, 0.0, 0.6])


def close(a, b, atol=1e-12):
    return np.allclose(matrix(a), matrix(b), atol=atol)


def ee_pose(robot):
    return robot._interface_link.getWorldPose()


def test_a_new_robot(workspace):
    arm = make_ur5e(workspace)
    assert isinstance(arm, Node) and workspace.getRobots() == ["arm"] and workspace.getRobot("arm") is arm
    assert any(link is arm._getBaseLink() for link in workspace._getOriginLink().children())
    assert list(arm.getProperties()) == ENTITY_SETTINGS + ["Degrees of Freedom", "Attached Effector", "Joint Positions"]
    assert arm.getNumDofs() == 6 and arm.getProperty("Degrees of Freedom") is arm._num_dof
    positions = arm.getPositions()
    assert isinstance(positions, np.ndarray) and positions.tolist() == [0.0] * 6
    assert arm._positions._min == constants.PROP_MIN_JOINT_POSITIONS and arm._positions._units == "rad | m"
    assert arm._positions._max == constants.PROP_MAX_JOINT_POSITIONS
    assert arm.getEffector() is None and arm._effector_name() is None and arm._effector_name.mutable
    assert arm._interface_link is arm._chain._findLink("ee_link")
    assert arm._tool_frames == {} and arm._grasped_items == {}
    # one default list, shared by every robot built without one
    assert arm._display_link_frames == []
    assert make_ur5e(workspace, "other")._display_link_frames is arm._display_link_frames


def test_a_missing_interface_link_leaves_nothing_registered(workspace):
    with pytest.raises(KeyError, match="nowhere"):
        Robot(workspace, "arm", UR5E_FILE, 6, "nowhere")
    assert workspace.getRobots() == [] and workspace._getOriginLink().children() == []


def test_a_chain_without_links_is_refused(workspace, tmp_path):
    file = tmp_path / "empty.zdf"
    file.write_text("{}")
    with pytest.raises(RuntimeError, match="^'arm' does not have a base link$"):
        Robot(workspace, "arm", str(file), 0, "flange", mesh_file_path=str(tmp_path))
    with pytest.raises(RuntimeError, match="^'hand' does not have a base link$"):
        Effector(workspace, "hand", str(file), 2, [0.04] * 2, [0.0] * 2)
    assert workspace.getRobots() == [] and workspace.getEffectors() == []


def test_attached_effector_offers_the_workspace_effectors(workspace, arm):
    assert arm._effector_name.options == [None]
    FrankaHand(workspace, "hand")
    RobotiqGripper2F85(workspace, "gripper")
    assert arm._effector_name.options == [None, "hand", "gripper"]


@pytest.mark.parametrize("q", [[0.0] * 6, Q1, Q2, [np.pi, -np.pi / 2, np.pi / 2, 0.0, -np.pi, 3.0]])
def test_ee_link_follows_the_published_kinematics(workspace, arm, q):
    arm.setPositions(q)
    np.testing.assert_allclose(matrix(ee_pose(arm)), dh_frames(q)[6], atol=1e-12)
    arm.setBasePose(BASE)
    np.testing.assert_allclose(matrix(ee_pose(arm)), matrix(BASE) @ dh_frames(q)[6], atol=1e-12)


def test_positions_are_stored_as_new_arrays(arm):
    given = np.array(Q1)
    arm.setPositions(given)
    first = arm.getPositions()
    assert first is not given and first is arm._positions._data and first.dtype == np.float64
    given[0] = 5.0
    arm.setPositions([1, 2, 3, 4, 5, 6])
    np.testing.assert_array_equal(first, Q1)
    assert arm.getPositions().dtype == np.float64 and arm.getPositions().tolist() == [1, 2, 3, 4, 5, 6]


@pytest.mark.parametrize("hold", [
    lambda a: a, lambda a: a[1:], lambda a: memoryview(a), weakref.ref,
], ids=["reference", "view", "memoryview", "weak reference"])
def test_an_earlier_positions_array_keeps_its_values_however_it_is_held(arm, hold):
    arm.setPositions(Q1)
    held = hold(arm.getPositions())
    seen = np.array(held() if isinstance(held, weakref.ref) else held)
    for q in (Q2, list(Q2), Q1):
        arm.setPositions(q)
    now = held() if isinstance(held, weakref.ref) else held
    if now is not None:
        np.testing.assert_array_equal(np.asarray(now), seen)
    np.testing.assert_array_equal(arm.getPositions(), Q1)


@pytest.mark.parametrize("value, error, message", [
    (np.array(Q1), None, None),
    (list(Q1), TypeError, "Joint Positions"),
    (np.array(Q1) * 4, ValueError, "upper bound"),
    (-np.array(Q1) * 4, ValueError, "lower bound"),
])
def test_joint_positions_written_through_the_property(workspace, arm, value, error, message):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    arm.setEffector(gripper)
    if error is None:
        arm.getProperty("Joint Positions")(value)
        np.testing.assert_array_equal(arm.getPositions(), Q1)
        assert close(gripper.getBasePose(), ee_pose(arm))
        return
    with pytest.raises(error, match=message):
        arm.getProperty("Joint Positions")(value)
    assert arm.getPositions().tolist() == [0.0] * 6


def test_degrees_of_freedom_is_read_only(arm):
    with pytest.raises(TypeError, match="^Property 'Degrees of Freedom' is not mutable$"):
        arm.getProperty("Degrees of Freedom")(7)


def test_the_effector_follows_the_arm(workspace, arm):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    arm.setEffector(gripper)
    assert arm._effector_name() == "gripper" and arm.getEffector() is gripper
    assert close(gripper.getBasePose(), ee_pose(arm))
    finger = gripper._chain._findLink("left_inner_finger")
    held = ee_pose(arm).inverse() @ finger.getWorldPose()
    for q in (Q1, Q2):
        arm.setPositions(q)
        assert close(gripper.getBasePose(), ee_pose(arm))
        assert close(ee_pose(arm).inverse() @ finger.getWorldPose(), held)

    kept = gripper.getBasePose()
    arm.setPositions(Q1, sync_effector=False)
    arm.setBasePose(BASE, sync_effector=False)
    assert gripper.getBasePose() is kept
    arm.setBasePose(BASE)
    assert close(gripper.getBasePose(), ee_pose(arm))
    arm.getProperty("Base Pose")(Pose())
    assert close(gripper.getBasePose(), ee_pose(arm))


def test_writing_the_effector_name_moves_nothing(workspace, arm):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    kept = gripper.getBasePose()
    arm._effector_name("gripper")
    assert gripper.getBasePose() is kept and arm.getEffector() is gripper
    arm.setPositions(Q1)
    assert close(gripper.getBasePose(), ee_pose(arm))
    arm._effector_name("")
    assert arm.getEffector() is None


def test_an_effector_that_is_gone(workspace):
    arm = make_ur5e(workspace)
    box = Item(workspace, "box")
    arm._attachGraspedItem(box)
    kept = box.getBasePose()
    arm.getProperty("Attached Effector")("ghost")
    with pytest.raises(NameError, match="^No effector named 'ghost'$"):
        arm.setPositions(Q1)
    # the chain has moved and the positions are stored; the grasped items were not synced
    np.testing.assert_array_equal(arm.getPositions(), Q1)
    np.testing.assert_allclose(matrix(ee_pose(arm)), dh_frames(Q1)[6], atol=1e-12)
    assert box.getBasePose() is kept
    with pytest.raises(NameError, match="ghost"):
        arm.setBasePose(BASE)
    arm.setPositions(Q2, sync_effector=False)
    with pytest.raises(TypeError, match=r"setEffector\(\) expects"):
        arm.setEffector("ghost")


class AskedWorkspace(Workspace):
    """A workspace whose effector lookup a script replaced: the robot must ask it."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def getEffector(self, name):
        self.asked.append(name)
        return super().getEffector(name=name)


@pytest.mark.parametrize("cls", [Workspace, AskedWorkspace])
def test_the_robot_finds_its_effector_through_the_workspace(cls):
    cell = cls()
    arm = make_ur5e(cell)
    gripper = RobotiqGripper2F85(cell, "gripper")
    arm.setEffector(gripper)
    arm.setPositions(Q1)
    assert arm.getEffector() is gripper and close(gripper.getBasePose(), ee_pose(arm))
    if cls is AskedWorkspace:
        assert cell.asked == ["gripper"] * 3  # the syncs of setEffector and setPositions, getEffector
    arm._effector_name("ghost")
    with pytest.raises(NameError, match="^No effector named 'ghost'$"):
        arm.getEffector()


def test_a_wrong_count_keeps_positions_effector_and_items(workspace):
    arm = make_ur5e(workspace)
    gripper = RobotiqGripper2F85(workspace, "gripper")
    box = Item(workspace, "box")
    arm.setEffector(gripper)
    arm._attachGraspedItem(box)
    arm.setPositions(Q1)
    stored, gripper_pose, box_pose = arm.getPositions(), gripper.getBasePose(), box.getBasePose()
    with pytest.raises(ValueError, match="^Chain expected 6 positions, 5 were provided$"):
        arm.setPositions(Q2[:5])
    assert arm.getPositions() is stored and gripper.getBasePose() is gripper_pose and box.getBasePose() is box_pose
    np.testing.assert_allclose(matrix(ee_pose(arm)), dh_frames(Q1)[6], atol=1e-12)


def test_a_grasped_item_keeps_its_place_on_the_arm(workspace):
    arm = make_ur5e(workspace)
    box = Item(workspace, "box")
    slot = TaskRegion(workspace, "slot")
    box.addTaskRegion(slot)
    box.setBasePose(Pose.CreateFromVector([0.3, 0.1, 0.2, 0.5, 0.0, 0.1]))
    arm.setPositions(Q1)
    arm._attachGraspedItem(box)
    record = arm._grasped_items["box"]
    assert type(record) is _GraspedItem and record._item is box
    assert close(record._pose, ee_pose(arm).inverse() @ box.getBasePose())
    for q, sync in ((Q2, True), (Q1, False)):
        arm.setPositions(q, sync_effector=sync)
        assert close(ee_pose(arm).inverse() @ box.getBasePose(), record._pose)
        assert slot.getBasePose() is box.getBasePose()  # the item's task regions follow it

    # the base pose alone does not carry it; the next move does
    kept = box.getBasePose()
    arm.setBasePose(BASE)
    assert box.getBasePose() is kept
    arm.setPositions(Q2)
    assert close(ee_pose(arm).inverse() @ box.getBasePose(), record._pose)

    # attached again, it is held where it is now
    box.setBasePose(Pose(position=[1.0, 1.0, 1.0]))
    arm._attachGraspedItem(box)
    assert list(arm._grasped_items) == ["box"] and arm._grasped_items["box"] is not record
    arm.setPositions(Q1)
    assert close(ee_pose(arm).inverse() @ box.getBasePose(), arm._grasped_items["box"]._pose)

    arm._detachGraspedItem(box)
    left = box.getBasePose()
    arm.setPositions(Q2)
    assert arm._grasped_items == {} and box.getBasePose() is left


def test_a_grasped_item_s_own_set_base_pose_is_what_moves_it(workspace):
    calls = []

    class Watched(Item):
        def setBasePose(self, pose, sync_task_regions=True):
            calls.append(pose)
            super().setBasePose(pose, sync_task_regions)

    arm = make_ur5e(workspace)
    box, plain = Watched(workspace, "box"), Item(workspace, "plain")
    for item in (box, plain):
        arm._attachGraspedItem(item)
    arm.setPositions(Q1)
    assert len(calls) == 1 and calls[0] is box.getBasePose()
    assert close(box.getBasePose(), plain.getBasePose())
    assert close(ee_pose(arm).inverse() @ plain.getBasePose(), arm._grasped_items["plain"]._pose)


def test_detaching_an_item_that_is_not_grasped_logs_an_error(workspace, caplog):
    arm = make_ur5e(workspace)
    box, other = Item(workspace, "box"), Item(workspace, "other")
    arm._attachGraspedItem(other)
    with caplog.at_level(logging.ERROR):
        arm._detachGraspedItem(box)
    logged = [(record.levelno, record.getMessage()) for record in caplog.records]
    assert logged == [(logging.ERROR, "Item 'box' not currently grasped")]
    assert list(arm._grasped_items) == ["other"]
    with pytest.raises(TypeError, match=r"_attachGraspedItem\(\) expects an? Item"):
        arm._attachGraspedItem(Node.__new__(Node))


def test_tool_frames_hang_under_the_interface_link(workspace, arm):
    tcp = ToolFrame(workspace, "tcp", Pose(position=[0.0, 0.0, 0.15]))
    arm.addToolFrame(tcp)
    assert arm.getToolFrame("tcp") is tcp and arm._tool_frames == {"tcp": tcp} and arm._getChildren() == [tcp]
    assert tcp._getBaseLink().parent() is arm._interface_link
    arm.setPositions(Q1)
    assert close(tcp.getToolPose(), ee_pose(arm) @ tcp.getRelativePose())
    with pytest.raises(KeyError, match="flange"):
        arm.getToolFrame("flange")
    with pytest.raises(TypeError, match=r"addToolFrame\(\) expects a ToolFrame"):
        arm.addToolFrame(Node.__new__(Node))


def test_a_deleted_tool_frame_leaves_its_robot(workspace, arm):
    tcp, flange = ToolFrame(workspace, "tcp"), ToolFrame(workspace, "flange")
    arm.addToolFrame(tcp)
    arm.addToolFrame(flange)
    tcp.delete()
    assert list(arm._tool_frames) == ["flange"] and arm._getChildren() == [flange]
    assert arm._interface_link.children() == [flange._getBaseLink()] and workspace.getToolFrames() == ["flange"]
    assert "tcp" not in str(workspace)
    with pytest.raises(KeyError):
        arm._getJacobian("tcp")

    # a namesake that took the name stays when the old frame goes
    namesake = ToolFrame(workspace, "old")
    arm._tool_frames["flange"] = namesake
    flange.delete()
    assert arm._tool_frames == {"flange": namesake}


def test_deleting_a_robot_takes_its_tool_frames(workspace, arm):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    arm.setEffector(gripper)
    for name in ("tcp", "flange"):
        arm.addToolFrame(ToolFrame(workspace, name))
    arm.delete()
    assert workspace.getRobots() == [] and workspace.getToolFrames() == [] and workspace.getEffectors() == ["gripper"]
    assert [link is gripper._getBaseLink() for link in workspace._getOriginLink().children()] == [True]


def test_state_round_trip_leaves_the_effector(workspace, arm):
    arm.setPositions(Q1)
    arm.setBasePose(BASE)
    state = arm._getState()
    assert isinstance(state, robot_pb2.RobotState)
    np.testing.assert_array_equal(state.joint_positions.q, Q1)

    other = make_ur5e(workspace, "other")
    gripper = RobotiqGripper2F85(workspace, "gripper")
    other.setEffector(gripper)
    kept = gripper.getBasePose()
    other._setState(state=state)
    assert gripper.getBasePose() is kept
    np.testing.assert_allclose(other.getBasePose().toVector(), BASE.toVector(), atol=1e-15)
    np.testing.assert_array_equal(other.getPositions(), Q1)
    assert close(ee_pose(other), ee_pose(arm))


class KeepsSetPositions(Robot):
    pass


class ReachLimited(Robot):
    def setPositions(self, positions, sync_effector=True):
        if positions[0] > 3.0:
            raise ValueError("out of reach")
        super().setPositions(positions=positions, sync_effector=sync_effector)


class WidthLimited(FrankaHand):
    def setPositions(self, positions):
        if positions[0] > 0.04:
            raise ValueError("too wide")
        super().setPositions(positions)


def bare_hand(workspace):
    return Effector(workspace, "bare", "franka_description/hand/hand.zdf", 2, [0.04] * 2, [0.0] * 2)


def chain_count(expected, given):
    return f"^Chain expected {expected} positions, {given} were provided$"


# The node, the joint positions of the refused state (None: a message without any), the error.
REFUSED_STATES = [
    pytest.param(make_ur5e, [0.1] * 5, ValueError, chain_count(6, 5), id="robot-too-few"),
    pytest.param(make_ur5e, [0.1] * 7, ValueError, chain_count(6, 7), id="robot-too-many"),
    pytest.param(make_ur5e, [], ValueError, chain_count(6, 0), id="robot-none"),
    pytest.param(lambda ws: make_ur5e(ws, cls=KeepsSetPositions), [0.1] * 5, ValueError, chain_count(6, 5),
                 id="robot-subclass"),
    pytest.param(lambda ws: make_ur5e(ws, cls=ReachLimited), [4.0] + [0.0] * 5, ValueError, "out of reach",
                 id="robot-override-refuses"),
    pytest.param(lambda ws: FrankaHand(ws, "hand"), [0.01], ValueError, chain_count(2, 1), id="hand-too-few"),
    pytest.param(bare_hand, [0.01] * 3, ValueError, chain_count(2, 3), id="bare-effector-too-many"),
    pytest.param(lambda ws: FrankaHand(ws, "hand"), None, AttributeError, "joint_positions", id="hand-no-positions"),
    pytest.param(lambda ws: WidthLimited(ws, "hand"), [0.05, 0.05], ValueError, "too wide",
                 id="hand-override-refuses"),
]


@pytest.mark.parametrize("make, positions, error, match", REFUSED_STATES)
def test_a_refused_state_changes_nothing(workspace, make, positions, error, match):
    node = make(workspace)
    node.setBasePose(BASE)
    pose, joint_pose = node.getBasePose(), node._getBaseLink().getJoint()._base_pose
    stored, chain = node._positions._data, node._chain.getPositions()
    state = node._getState()
    state.base_pose.position.x = 9.0
    if positions is None:
        state = item_pb2.ItemState(base_pose=state.base_pose)
    else:
        del state.joint_positions.q[:]
        state.joint_positions.q.extend(positions)
    with pytest.raises(error, match=match):
        node._setState(state=state)
    assert node.getBasePose() is pose and node._getBaseLink().getJoint()._base_pose is joint_pose
    assert close(node._getBaseLink().getWorldPose(), BASE)
    assert node._positions._data is stored
    np.testing.assert_array_equal(node._chain.getPositions(), chain)


@pytest.mark.parametrize("base", [Robot, FrankaHand])
def test_a_count_the_chain_refuses_is_found_before_the_base_pose_is_written(workspace, base):
    moves = []

    class Placed(base):
        def setBasePose(self, pose, **options):
            moves.append(pose)
            super().setBasePose(pose, **options)

    node = make_ur5e(workspace, cls=Placed) if base is Robot else Placed(workspace, "hand")
    state = node._getState()
    state.joint_positions.q.append(0.0)
    with pytest.raises(ValueError, match="^Chain expected"):
        node._setState(state=state)
    assert moves == []


def test_a_subclass_override_is_what_the_robot_calls(workspace):
    calls = []

    class Logged(Robot):
        def setPositions(self, positions, sync_effector=True):
            calls.append((np.array(positions).tolist(), sync_effector))
            super().setPositions(positions=positions, sync_effector=sync_effector)

    arm = make_ur5e(workspace, cls=Logged)
    arm.addToolFrame(ToolFrame(workspace, "tcp"))
    arm.getProperty("Joint Positions")(np.array(Q1))
    assert calls == [(Q1, True)]
    calls.clear()
    arm._getJacobian("tcp")
    assert len(calls) == 13 and all(sync is False for _, sync in calls[:12]) and calls[12] == (Q1, True)
    np.testing.assert_allclose(np.array([p for p, _ in calls[:12]]) - Q1,
                               np.kron(np.eye(6), [[0.001], [-0.001]]), atol=1e-15)
    calls.clear()
    arm._setState(state=arm._getState())
    assert calls == [(Q1, False)]


def test_robots_are_freed():
    class Arm(Robot):
        pass

    workspace = Workspace()
    arms = [make_ur5e(workspace), make_ur5e(workspace, "own", cls=Arm)]
    gripper = RobotiqGripper2F85(workspace, "gripper")
    box = Item(workspace, "box")
    for arm in arms:
        arm.setEffector(gripper)
        arm.addToolFrame(ToolFrame(workspace, "tcp-" + arm.name()))
        arm._attachGraspedItem(box)
        arm.setPositions(Q1)
    refs = [weakref.ref(obj) for obj in [workspace, *arms, gripper, box, *workspace._tool_frames.values()]]
    del workspace, arms, gripper, box, arm
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)


def test_the_workspace_lists_robots_and_effectors(workspace, arm):
    arm.addToolFrame(ToolFrame(workspace, "tcp"))
    FrankaHand(workspace, "hand")
    text = str(workspace)
    assert text.startswith("  Robots\n    'arm' (type=Robot)\n      'tcp' (type=ToolFrame)\n  Tool Frames\n")
    assert "  Effectors\n    'hand' (type=FrankaHand)\n  Items\n" in text
    with pytest.raises(AssertionError):
        workspace._addRobot(robot=FrankaHand(workspace, "other"))


def test_poses_handed_out_by_moves_stay_as_they_were_given(workspace):
    """Tool poses and the poses given to the effector and a grasped item are new objects on every move:
    whatever a caller still holds keeps its numbers, while dropped ones may be given out again."""
    arm = make_ur5e(workspace, tool="tcp")
    gripper = RobotiqGripper2F85(workspace, "gripper")
    arm.setEffector(gripper)
    box = Item(workspace, "box")
    arm._attachGraspedItem(box)
    tool = arm.getToolFrame("tcp")
    held = []
    rng = np.random.default_rng(5)
    for i in range(12):
        sync = i % 3 != 0
        arm.setPositions(rng.uniform(-np.pi, np.pi, 6), sync)
        tool.getToolPose()  # dropped at once
        poses = (tool.getToolPose(), gripper.getBasePose(), box.getBasePose())
        if i % 2:
            poses[0].position()  # with an array handed out, too
        held.append((poses, [p.toVector() for p in poses], sync, ee_pose(arm).toVector()))
    for poses, vectors, sync, flange in held:
        assert [p.toVector().tolist() for p in poses] == [v.tolist() for v in vectors]
        if sync:
            np.testing.assert_allclose(vectors[1], flange, rtol=0, atol=0)
    assert len({id(poses[0]) for poses, *_ in held}) == len(held)


@pytest.mark.parametrize("call", [
    lambda arm: arm.setPositions(Q2, False),
    lambda arm: arm.setPositions(Q2, 0),
    lambda arm: arm.setPositions(positions=Q2, sync_effector=False),
    lambda arm: Robot.setPositions(arm, Q2, False),
])
def test_set_positions_by_position_or_keyword_without_the_effector_sync(workspace, call):
    arm = make_ur5e(workspace, positions=Q1)
    gripper = RobotiqGripper2F85(workspace, "gripper")
    arm.setEffector(gripper)
    placed = gripper.getBasePose()
    call(arm)
    assert arm.getPositions().tolist() == Q2 and gripper.getBasePose() is placed


def test_a_sync_flag_whose_truth_raises_changes_nothing(workspace):
    class Unsure:
        def __bool__(self):
            raise ZeroDivisionError("unsure")

    arm = make_ur5e(workspace, positions=Q1)
    stored = arm.getPositions()
    for call in (lambda: arm.setPositions(Q2, Unsure()), lambda: arm.setPositions(Q2, sync_effector=Unsure())):
        with pytest.raises(ZeroDivisionError, match="unsure"):
            call()
        assert arm.getPositions() is stored and stored.tolist() == Q1
        np.testing.assert_allclose(matrix(ee_pose(arm)), dh_frames(Q1)[6], atol=1e-12)
