"""Robot configurations: the preset arms and custom robots turn into their message and are rebuilt
from it in another workspace; a message that cannot be applied changes nothing."""
import gc
import os
import weakref

import numpy as np
import pytest
from draxen.api import dynamics_pb2, robot_pb2, tool_pb2
from google.protobuf import json_format
from helpers.ur5e import UR5E_FILE, matrix

from halvorn import constants
from halvorn.dynamics import _Chain
from halvorn.effector import Effector, FrankaHand, RobotiqGripper2F85
from halvorn.pose import Pose
from halvorn.robot import CustomRobot, FrankaPandaRobot, Robot, UR3eRobot, UR5eRobot, UR10eRobot
from halvorn.tool import ToolFrame
from halvorn.visual import hasDisplay, renderToPng
from halvorn.workspace import Workspace

PRESETS = [  # class, member, joints, description file, interface link, displayed frames, default address
    (FrankaPandaRobot, "franka_panda_robot", 7, "franka_description/panda/panda.zdf", "panda_link8",
     ["panda_link0", "panda_link8"], "172.16.0.2"),
    (UR3eRobot, "ur_3e_robot", 6, "ur_description/ur3e/ur3e.zdf", "ee_link", ["base_link", "ee_link"], "127.0.0.1"),
    (UR5eRobot, "ur_5e_robot", 6, "ur_description/ur5e/ur5e.zdf", "ee_link", ["base_link", "ee_link"], "127.0.0.1"),
    (UR10eRobot, "ur_10e_robot", 6, "ur_description/ur10e/ur10e.zdf", "ee_link", ["base_link", "ee_link"],
     "127.0.0.1"),
]
PRESET_CLASSES = [p[0] for p in PRESETS]
MEMBERS = [p[1] for p in PRESETS] + ["custom_robot"]
UR_JOINTS = ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint",
             "wrist_3_joint"]
BASE = Pose.CreateFromVector([0.4, -0.2, 0.75, 0.0, 0.0, 0.6])
TOOLS = {"tcp": [0.0, 0.0, 0.15, 0.0, 0.0, 0.3], "camera": [0.05, 0.0, 0.02, 1.2, 0.0, 0.0]}


def dofs(n):
    return np.linspace(-1.2, 1.4, n)


def close(a, b):
    return np.allclose(matrix(a), matrix(b), atol=1e-12)


def set_members(config):
    return [m for m in MEMBERS if config.HasField(m)]


def fit_out(workspace, robot):
    """Gives robot a Robotiq gripper and the two tool frames of TOOLS, then moves it."""
    robot.setEffector(RobotiqGripper2F85(workspace, "gripper"))
    for name, pose in TOOLS.items():
        frame = ToolFrame(workspace, name)
        frame.setRelativePose(Pose.CreateFromVector(pose))
        robot.addToolFrame(frame)
    robot.setBasePose(BASE)
    robot.setPositions(dofs(robot.getNumDofs()))


def rebuilt(robot, name=None):
    """robot and its effector rebuilt in a new workspace from their configurations (the robot's
    through its JSON text), in the workspace's order, then robot's state applied."""
    workspace = Workspace()
    effector = robot.getEffector()
    if effector is not None:
        Effector._CreateFromConfig(workspace, Effector._getConfig(effector), effector.name())
    text = json_format.MessageToJson(Robot._getConfig(robot))
    copy = Robot._CreateFromConfig(workspace, json_format.Parse(text, robot_pb2.RobotConfig()), name or robot.name())
    copy._setState(state=robot._getState())
    return workspace, copy


def read_chain(file):
    with open(os.path.join(constants.RESOURCE_PATH, file)) as f:
        return json_format.Parse(f.read(), dynamics_pb2.Chain())


def assert_same_robot(copy, robot, workspace):
    assert type(copy) is type(robot) and workspace.getRobot(copy.name()) is copy
    assert copy._effector_name() == robot._effector_name() and copy.getEffector() is workspace.getEffector("gripper")
    assert copy.getNumDofs() == robot.getNumDofs()
    assert copy._interface_link.name() == robot._interface_link.name()
    assert sorted(copy._tool_frames) == sorted(robot._tool_frames) == sorted(workspace._tool_frames)
    for name, frame in copy._tool_frames.items():
        assert frame._getBaseLink().parent() is copy._interface_link
        assert close(frame.getRelativePose(), robot.getToolFrame(name).getRelativePose())
        assert close(frame.getToolPose(), robot.getToolFrame(name).getToolPose())


@pytest.mark.parametrize("cls, member, num_dof, file, link, frames, address", PRESETS)
def test_a_preset_arm(workspace, cls, member, num_dof, file, link, frames, address):
    arm = cls(workspace, "arm")
    assert isinstance(arm, Robot) and workspace.getRobot("arm") is arm
    assert (cls.NUM_DOF, cls.REL_ZDF_FILENAME, cls.INTERFACE_LINK, cls.DISPLAY_LINK_FRAMES) == (num_dof, file, link,
                                                                                               frames)
    assert arm.getNumDofs() == num_dof == arm._chain.dofs() and arm.getPositions().tolist() == [0.0] * num_dof
    assert arm._interface_link is arm._chain._findLink(link) and arm._ip_address == address
    assert arm._display_link_frames is cls.DISPLAY_LINK_FRAMES is cls(workspace, "other")._display_link_frames
    assert arm._chain._getConfig() == read_chain(file)
    assert (arm._positions._min, arm._positions._max) == (constants.PROP_MIN_JOINT_POSITIONS,
                                                          constants.PROP_MAX_JOINT_POSITIONS)
    assert arm._getConfig() == getattr(robot_pb2, cls.__name__)(ip_address=address)
    assert cls(workspace, "third", "10.0.0.7")._ip_address == "10.0.0.7"


@pytest.mark.parametrize("cls, member", [preset[:2] for preset in PRESETS])
def test_a_preset_arm_rebuilt_in_another_workspace(workspace, cls, member):
    arm = cls(workspace, "arm", "192.168.0.12")
    fit_out(workspace, arm)
    config = Robot._getConfig(arm)
    assert set_members(config) == [member]
    assert config.effector == "gripper" and sorted(config.tool_frames) == sorted(TOOLS)
    other, copy = rebuilt(arm)
    assert_same_robot(copy, arm, other)
    assert copy._ip_address == "192.168.0.12" and type(copy.getEffector()) is RobotiqGripper2F85
    np.testing.assert_array_equal(copy.getPositions(), arm.getPositions())


def test_a_rebuilt_arm_keeps_an_empty_address_and_no_effector(workspace):
    config = robot_pb2.RobotConfig(franka_panda_robot=robot_pb2.FrankaPandaRobot(ip_address=""))
    arm = Robot._CreateFromConfig(workspace=workspace, config=config, name="panda")
    assert type(arm) is FrankaPandaRobot and arm._ip_address == ""
    assert arm._effector_name() == "" and arm.getEffector() is None
    assert Robot._getConfig(arm) == config


def test_the_first_preset_member_decides_and_the_effector_is_not_moved(workspace):
    hand = FrankaHand(workspace, "hand")
    config = robot_pb2.RobotConfig(effector="hand", ur_10e_robot=robot_pb2.UR10eRobot(ip_address="b"),
                                   ur_3e_robot=robot_pb2.UR3eRobot(ip_address="a"),
                                   custom_robot=robot_pb2.CustomRobot(interface_link="nowhere"))
    arm = Robot._CreateFromConfig(workspace, config, "arm")
    assert type(arm) is UR3eRobot and arm._ip_address == "a" and arm.getEffector() is hand
    assert close(hand.getBasePose(), Pose())


def test_unsupported_robots(workspace):
    class Derived(UR3eRobot):
        pass

    class DerivedCustom(CustomRobot):
        pass

    for robot in (Derived(workspace, "derived"), Robot(workspace, "bare", UR5E_FILE, 6, "ee_link"),
                  DerivedCustom(workspace, "custom", UR5E_FILE, UR_JOINTS, "ee_link")):
        with pytest.raises(TypeError, match=f"^Unsupported robot: {robot.name()}$"):
            Robot._getConfig(robot)
    with pytest.raises(TypeError, match="^Unsupported robot: ghost$"):
        Robot._CreateFromConfig(workspace, robot_pb2.RobotConfig(effector="x", tool_frames={"t": tool_pb2.ToolFrame()}), "ghost")
    assert workspace.getRobots() == ["derived", "bare", "custom"] and workspace.getToolFrames() == []


def test_a_failed_rebuild_leaves_nothing_registered(workspace):
    arm = UR5eRobot(Workspace(), "arm")
    fit_out(arm._workspace, arm)
    config = Robot._getConfig(arm)
    # The tool frame made last cannot register: the robot and the frame made before it withdraw.
    last = list(config.tool_frames)[-1]
    taken = ToolFrame(workspace, last)
    with pytest.raises(NameError, match=last):
        Robot._CreateFromConfig(workspace, config, "arm")
    assert workspace.getRobots() == [] and workspace.getToolFrames() == [last]
    assert workspace.getToolFrame(last) is taken and workspace._getOriginLink().children() == []


@pytest.fixture
def custom(workspace):
    robot = CustomRobot(workspace, "custom", UR5E_FILE, list(UR_JOINTS), "ee_link")
    fit_out(workspace, robot)
    return robot


def test_a_custom_robot(workspace, tmp_path):
    chain = four_joint_chain().chain
    del chain.joints[3], chain.bodies[4]
    file = tmp_path / "three.zdf"
    file.write_text(json_format.MessageToJson(chain))
    names = ["j0", "j1", "j2"]
    robot = CustomRobot(workspace, "custom", str(file), names, "c")
    assert robot.getNumDofs() == 3 and robot.getPositions().tolist() == [0.0] * 3 and robot._dof_names is names
    assert robot._interface_link is robot._chain._findLink("c")
    assert robot._getConfig() == robot_pb2.CustomRobot(chain=chain, dof_names=names, interface_link="c")
    other = CustomRobot(workspace, "other", UR5E_FILE, UR_JOINTS, "ee_link")
    assert other._display_link_frames is robot._display_link_frames == []


@pytest.mark.parametrize("names", [UR_JOINTS[:5], [], UR_JOINTS + ["spare"]], ids=["five", "none", "seven"])
def test_a_custom_robot_needs_one_name_per_joint(workspace, names):
    with pytest.raises(ValueError, match=f"^Custom robot 'arm' has {len(names)} joint names for the 6 moving "
                                         "joints of its chain$"):
        CustomRobot(workspace, "arm", UR5E_FILE, names, "ee_link")
    assert workspace.getRobots() == [] and workspace._getOriginLink().children() == []
    assert CustomRobot(workspace, "arm", UR5E_FILE, UR_JOINTS, "ee_link").getNumDofs() == 6


def test_a_custom_robot_round_trips(workspace, custom):
    config = Robot._getConfig(custom)
    assert set_members(config) == ["custom_robot"] and config.custom_robot.dof_names == UR_JOINTS
    other, copy = rebuilt(custom)
    assert_same_robot(copy, custom, other)
    assert copy._dof_names == UR_JOINTS and copy._chain._getConfig() == custom._chain._getConfig()
    # The one link the robot was first made with has left the origin link for the rebuilt chain.
    hung = [link.name() for link in other._getOriginLink().children()]
    assert hangs(copy._getBaseLink(), other._getOriginLink()) and "custom-base" not in hung and len(hung) == 2
    assert copy._getBaseLink().name() == "base_link" and Robot._getConfig(copy) == config


def hangs(link, parent):
    return any(child is link for child in parent.children())


def four_joint_chain(interface="tip"):
    chain = dynamics_pb2.Chain(bodies=[{"name": n} for n in ("root", "a", "b", "c", "tip")])
    for i, (parent, child) in enumerate([("root", "a"), ("a", "b"), ("b", "c"), ("c", "tip")]):
        chain.joints.add(name=f"j{i}", parent=parent, child=child, dof=dynamics_pb2.ROTARY_1DOF,
                         axis={"z": 1.0}, pose={"position": {"x": 0.1}})
    return robot_pb2.CustomRobot(chain=chain, dof_names=["j0", "j1", "j2", "j3"], interface_link=interface)


def test_a_custom_robot_takes_a_new_chain_with_its_tool_frames(workspace, custom):
    old_base, old_link = custom._getBaseLink(), custom._interface_link
    frames = dict(custom._tool_frames)
    config = four_joint_chain()
    custom._setConfig(config=config)
    assert custom.getNumDofs() == 4 and custom._dof_names == ["j0", "j1", "j2", "j3"]
    assert custom.getPositions().tolist() == [0.0] * 4 and custom._chain._getConfig() == config.chain
    assert custom._interface_link.name() == "tip" and custom._interface_link is custom._chain._findLink("tip")
    origin = workspace._getOriginLink()
    assert hangs(custom._getBaseLink(), origin) and not hangs(old_base, origin)
    assert custom._tool_frames == frames and old_link.children() == []
    custom.setPositions([0.5, 0.0, 0.0, 0.0])
    for name, frame in frames.items():
        assert frame._getBaseLink().parent() is custom._interface_link
        assert close(frame.getToolPose(), custom._interface_link.getWorldPose() @ frame.getRelativePose())
    new_base = custom._getBaseLink()
    custom.delete()
    assert not hangs(new_base, origin) and workspace.getToolFrames() == []


def snapshot(robot):
    """What a custom robot's configuration changes: values, then objects (compared by identity)."""
    values = (robot._getConfig(), robot.getNumDofs(), robot.getPositions().tolist())
    objects = [robot._interface_link, robot._getBaseLink(), *robot._workspace._getOriginLink().children(),
               *[frame._getBaseLink().parent() for frame in robot._tool_frames.values()]]
    return values, objects


def two_bases():
    config = four_joint_chain()
    del config.chain.joints[0], config.dof_names[0]
    return config


def with_names(count):
    config = four_joint_chain()
    config.dof_names[:] = [f"j{i}" for i in range(count)]
    return config


def with_a_fixed_joint():
    config = four_joint_chain()
    config.chain.joints[2].dof = dynamics_pb2.FIXED_0DOF
    return config


def names_for(names, joints):
    return f"^Custom robot 'custom' has {names} joint names for the {joints} moving joints of its chain$"


@pytest.mark.parametrize("config, error, message", [
    (four_joint_chain("nowhere"), KeyError, "nowhere"),
    (two_bases(), RuntimeError, "Multiple base links not supported"),
    (with_names(3), ValueError, names_for(3, 4)),
    (with_names(5), ValueError, names_for(5, 4)),
    (with_a_fixed_joint(), ValueError, names_for(4, 3)),
])
def test_a_custom_robot_refuses_a_chain_it_cannot_take(workspace, custom, config, error, message):
    before = snapshot(custom)
    with pytest.raises(error, match=message):
        custom._setConfig(config=config)
    (values, objects), (old_values, old_objects) = snapshot(custom), before
    assert values == old_values and len(objects) == len(old_objects)
    assert all(a is b for a, b in zip(objects, old_objects))


def no_interface_link(member):
    member.interface_link = "nowhere"


@pytest.mark.parametrize("damage, error, message", [
    (no_interface_link, KeyError, "nowhere"),
    (lambda member: member.dof_names.pop(), ValueError, names_for(5, 6)),
    (lambda member: member.dof_names.append("spare"), ValueError, names_for(7, 6)),
])
def test_a_custom_robot_that_cannot_be_rebuilt_leaves_nothing(workspace, custom, damage, error, message):
    config = Robot._getConfig(custom)
    damage(config.custom_robot)
    other = Workspace()
    with pytest.raises(error, match=message):
        Robot._CreateFromConfig(other, config, "custom")
    assert other.getRobots() == [] and other.getToolFrames() == [] and other._getOriginLink().children() == []


def renders(group, path):
    from vtkmodules.util.numpy_support import vtk_to_numpy
    from vtkmodules.vtkIOImage import vtkPNGReader
    renderToPng([group], str(path), width=160, height=120)
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    rgb = vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())[:, :3].astype(int)
    return np.mean(np.any(np.abs(rgb - rgb[0]) > 30, axis=-1))


@pytest.mark.parametrize("cls", PRESET_CLASSES)
def test_every_preset_arm_moves_and_draws(workspace, tmp_path, cls):
    arm = cls(workspace, "arm")
    link = arm._interface_link
    still = link.getWorldPose()
    fit_out(workspace, arm)
    assert not close(link.getWorldPose(), still)
    assert close(arm.getEffector().getBasePose(), link.getWorldPose())
    _Chain._updateVisualElementsRecursive(link=workspace._getOriginLink(), base_pose=Pose())
    actor = link.getVisualCoordinate()._getActor().GetMatrix()
    placed = np.array([[actor.GetElement(i, j) for j in range(4)] for i in range(4)])
    np.testing.assert_allclose(placed, matrix(link.getWorldPose()), atol=1e-6)
    if hasDisplay():
        assert renders(arm._getVisualGroup(), tmp_path / "arm.png") > 0.01


@pytest.mark.parametrize("make", [lambda w: UR10eRobot(w, "arm"),
                                  lambda w: CustomRobot(w, "arm", UR5E_FILE, UR_JOINTS, "ee_link")])
def test_configured_robots_are_freed(make):
    workspace = Workspace()
    robot = make(workspace)
    fit_out(workspace, robot)
    other, copy = rebuilt(robot, "copy")
    refs = [weakref.ref(obj) for obj in (workspace, robot, copy, *robot._tool_frames.values())]
    del workspace, other, robot, copy, make
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
