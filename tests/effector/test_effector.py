import gc
import weakref

import numpy as np
import pytest
from draxen.api import effector_pb2

from halvorn.effector import Effector, FrankaHand, RobotiqGripper2F85
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.workspace import Workspace

ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]
HAND_FILE = "franka_description/hand/hand.zdf"
PATTERN = np.array([1, 1, -1, 1, 1, -1])


@pytest.fixture
def workspace():
    return Workspace()


def chain_values(effector):
    return effector._chain.getPositions()


def test_a_robotiq_gripper_starts_closed(workspace):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    assert isinstance(gripper, (Effector, Node)) and workspace.getEffector("gripper") is gripper
    assert any(link is gripper._getBaseLink() for link in workspace._getOriginLink().children())
    assert list(gripper.getProperties()) == ENTITY_SETTINGS + ["Degrees of Freedom", "Joint Positions"]
    np.testing.assert_allclose(chain_values(gripper), 0.7725 * PATTERN, atol=1e-15)
    np.testing.assert_allclose(gripper.getPositions(), [0.01], atol=1e-15)
    assert gripper.getNumDofs() == 1 and gripper.getProperty("Degrees of Freedom")() == 1
    # the class's lists themselves, shared by every gripper
    assert gripper._opened_positions is RobotiqGripper2F85._OPENED_M == [0.096]
    assert gripper._closed_positions is RobotiqGripper2F85._CLOSED_M == [0.01]
    positions = gripper.getProperty("Joint Positions")
    assert (positions._min, positions._max, positions._units) == ([0.01], [0.096], "rad | m")


@pytest.mark.parametrize("opening, angle", [(0.01, 0.7725), (0.096, 0.106), (0.0, 0.85), (0.05, 0.4625), (0.2, -0.7)])
def test_robotiq_opening_drives_six_angles(workspace, opening, angle):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    gripper.setPositions([opening])
    np.testing.assert_allclose(chain_values(gripper), angle * PATTERN, atol=1e-14)
    np.testing.assert_allclose(gripper.getPositions(), [opening], atol=1e-14)
    # what is stored is the six angles; the opening is read back from the first alone
    np.testing.assert_allclose(Effector.getPositions(gripper), angle * PATTERN, atol=1e-14)


def test_robotiq_open_and_close(workspace):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    gripper.open()
    np.testing.assert_allclose(chain_values(gripper), 0.106 * PATTERN, atol=1e-15)
    np.testing.assert_allclose(gripper.getPositions(), [0.096], atol=1e-15)
    gripper.close()
    np.testing.assert_allclose(gripper.getPositions(), [0.01], atol=1e-15)


@pytest.mark.parametrize("positions", [[0.05, 0.05], [], np.array([0.01, 0.02]), np.zeros((2, 1))])
def test_robotiq_takes_exactly_one_value(workspace, positions):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    stored = gripper.getPositions()
    with pytest.raises(AssertionError):
        gripper.setPositions(positions)
    np.testing.assert_array_equal(gripper.getPositions(), stored)
    np.testing.assert_allclose(chain_values(gripper), 0.7725 * PATTERN, atol=1e-15)


def test_robotiq_one_value_check_holds_under_optimisation(run_optimized):
    result = run_optimized(
        "from halvorn.workspace import Workspace\n"
        "from halvorn.effector import RobotiqGripper2F85\n"
        "gripper = RobotiqGripper2F85(Workspace(), 'g')\n"
        "try:\n"
        "    gripper.setPositions([0.05, 0.05])\n"
        "except AssertionError:\n"
        "    print('refused')\n")
    assert result.stdout.strip() == "refused", result.stderr


@pytest.mark.parametrize("value, error, message", [
    (np.array([0.05]), None, None),
    (np.array([0.2]), ValueError, "upper bound"),
    (np.array([0.005]), ValueError, "lower bound"),
    ([0.05], TypeError, "Joint Positions"),
])
def test_robotiq_property_reads_and_writes_the_opening(workspace, value, error, message):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    prop = gripper.getProperty("Joint Positions")
    if error is None:
        prop(value)
        np.testing.assert_allclose(chain_values(gripper), 0.4625 * PATTERN, atol=1e-14)
        np.testing.assert_allclose(prop(), [0.05], atol=1e-14)
        return
    with pytest.raises(error, match=message):
        prop(value)
    np.testing.assert_allclose(prop(), [0.01], atol=1e-15)


def test_degrees_of_freedom_is_read_only(workspace):
    hand = FrankaHand(workspace, "hand")
    with pytest.raises(TypeError, match="^Property 'Degrees of Freedom' is not mutable$"):
        hand.getProperty("Degrees of Freedom")(3)
    assert hand.getNumDofs() == 2


def test_a_franka_hand_moves_its_two_fingers(workspace):
    hand = FrankaHand(workspace, "hand")
    np.testing.assert_array_equal(hand.getPositions(), [0.0, 0.0])
    np.testing.assert_array_equal(chain_values(hand), [0.0, 0.0])
    hand.open()
    np.testing.assert_array_equal(chain_values(hand), [0.04, 0.04])
    np.testing.assert_array_equal(hand.getPositions(), [0.04, 0.04])
    # each finger slides along its own axis, mirrored about the hand
    left = hand._chain._findLink("panda_leftfinger").getWorldPose().position()
    right = hand._chain._findLink("panda_rightfinger").getWorldPose().position()
    np.testing.assert_allclose(left - right, [0.0, 0.08, 0.0], atol=1e-15)
    hand.setPositions([0.01, 0.03])
    np.testing.assert_array_equal(chain_values(hand), [0.01, 0.03])


def test_a_wrong_count_keeps_what_the_chain_holds(workspace):
    hand = FrankaHand(workspace, "hand")
    hand.open()
    stored = hand.getPositions()
    with pytest.raises(ValueError, match="^Chain expected 2 positions, 1 were provided$"):
        hand.setPositions([0.01])
    assert hand.getPositions() is stored
    np.testing.assert_array_equal(chain_values(hand), [0.04, 0.04])


def test_positions_are_stored_as_a_new_array(workspace):
    hand = FrankaHand(workspace, "hand")
    given = np.array([0.01, 0.02])
    hand.setPositions(given)
    stored = hand.getPositions()
    assert stored is not given and stored is hand.getProperty("Joint Positions")._data
    given[0] = 0.03
    np.testing.assert_array_equal(stored, [0.01, 0.02])


def test_class_constants_are_read_through_the_object(workspace):
    class NarrowHand(FrankaHand):
        _OPENED_M = [0.02, 0.02]
        _CLOSED_M = [0.005, 0.005]

    class SteepGripper(RobotiqGripper2F85):
        _OFFSET_RAD = 0.5
        _RATIO_RAD_PER_M = -5.0

    hand = NarrowHand(workspace, "hand")
    np.testing.assert_array_equal(hand.getPositions(), [0.005, 0.005])
    hand.open()
    np.testing.assert_array_equal(chain_values(hand), [0.02, 0.02])
    gripper = SteepGripper(workspace, "gripper")
    np.testing.assert_allclose(chain_values(gripper), (0.5 - 5.0 * 0.01) * PATTERN, atol=1e-15)
    np.testing.assert_allclose(gripper.getPositions(), [0.01], atol=1e-15)


def test_the_model_override_is_what_every_caller_reaches(workspace):
    calls = []

    class Logged(FrankaHand):
        def setPositions(self, positions):
            calls.append(list(positions))
            super().setPositions(positions)

    hand = Logged(workspace, "hand")  # constructed closed
    hand.open()
    hand.getProperty("Joint Positions")(np.array([0.01, 0.01]))
    state = hand._getState()
    hand._setState(state=state)
    assert calls == [[0.0, 0.0], [0.04, 0.04], [0.01, 0.01], [0.01, 0.01]]


def test_a_bare_effector(workspace):
    effector = Effector(workspace, "tool", HAND_FILE, 2, [0.04, 0.04], [0.0, 0.0])
    assert workspace.getEffectors() == ["tool"] and effector.getNumDofs() == 2
    np.testing.assert_array_equal(effector.getPositions(), [0.0, 0.0])
    effector.open()
    np.testing.assert_array_equal(chain_values(effector), [0.04, 0.04])
    with pytest.raises(NotImplementedError):
        effector._setConfig(config=effector_pb2.FrankaHand())


@pytest.mark.parametrize("cls, member", [(RobotiqGripper2F85, "robotiq_gripper_2f85"), (FrankaHand, "franka_hand")])
def test_configuration_names_the_model(workspace, cls, member):
    effector = cls(workspace, "tool")
    config = Effector._getConfig(effector)
    assert isinstance(config, effector_pb2.EffectorConfig)
    assert [field.name for field, _ in config.ListFields()] == [member]
    own = effector._getConfig()
    assert type(own) is getattr(effector_pb2, cls.__name__) and own == type(own)()
    assert effector._setConfig(config=own) is None

    rebuilt = Effector._CreateFromConfig(workspace=workspace, config=config, name="copy")
    assert type(rebuilt) is cls and workspace.getEffector("copy") is rebuilt
    np.testing.assert_allclose(rebuilt.getPositions(), effector.getPositions(), atol=1e-15)


def test_state_round_trip(workspace):
    source = RobotiqGripper2F85(workspace, "source")
    source.open()
    source.setBasePose(Pose.CreateFromVector([0.1, 0.2, 0.3, 0.0, 0.4, 0.0]))
    state = source._getState()
    assert isinstance(state, effector_pb2.EffectorState)
    np.testing.assert_allclose(state.joint_positions.q, [0.096], atol=1e-15)

    target = RobotiqGripper2F85(workspace, "target")
    target._setState(state=state)
    np.testing.assert_allclose(target.getBasePose().toVector(), [0.1, 0.2, 0.3, 0.0, 0.4, 0.0], atol=1e-15)
    np.testing.assert_allclose(chain_values(target), 0.106 * PATTERN, atol=1e-15)


def test_state_with_two_values_for_a_robotiq_changes_nothing(workspace):
    gripper = RobotiqGripper2F85(workspace, "gripper")
    pose, joint_pose = gripper.getBasePose(), gripper._getBaseLink().getJoint()._base_pose
    state = FrankaHand(workspace, "hand")._getState()
    state.base_pose.position.x = 0.5
    with pytest.raises(AssertionError):
        gripper._setState(state=state)
    assert gripper.getBasePose() is pose and gripper._getBaseLink().getJoint()._base_pose is joint_pose
    np.testing.assert_allclose(gripper.getPositions(), [0.01], atol=1e-15)


def test_effectors_are_freed():
    class Hand(FrankaHand):
        pass

    workspace = Workspace()
    effectors = [RobotiqGripper2F85(workspace, "gripper"), FrankaHand(workspace, "hand"), Hand(workspace, "own")]
    refs = [weakref.ref(obj) for obj in [workspace, *effectors]]
    del workspace, effectors
    gc.collect()
    assert all(ref() is None for ref in refs)
