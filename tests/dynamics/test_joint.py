import numpy as np
import pytest
import transforms3d.axangles as axangles
from draxen.api import dynamics_pb2, math_pb2

from halvorn.dynamics import _Joint, _Link
from halvorn.pose import Pose

ROTARY, LINEAR, FIXED = dynamics_pb2.ROTARY_1DOF, dynamics_pb2.LINEAR_1DOF, dynamics_pb2.FIXED_0DOF
BASE = Pose([0.1, 0.2, 0.3], [0, 0, np.pi / 2])


def configured(dof, axis=(0, 0, 1), base=BASE):
    msg = dynamics_pb2.Joint(
        name="j", parent="p", child="c", dof=dof, axis=math_pb2.Vector3(x=axis[0], y=axis[1], z=axis[2]),
        pose=math_pb2.Pose3(position=math_pb2.Vector3(x=base.position()[0], y=base.position()[1], z=base.position()[2]),
                            orientation=math_pb2.Vector3(x=base.orientation()[0], y=base.orientation()[1],
                                                         z=base.orientation()[2])))
    joint = _Joint()
    joint._setConfig(config=msg)
    return joint


def assert_pose(pose, position, orientation):
    np.testing.assert_allclose(pose.position(), position, atol=1e-12)
    np.testing.assert_allclose(pose.orientation(), orientation, atol=1e-12)


def test_a_new_joint_is_fixed_at_the_identity():
    joint = _Joint()
    assert joint.dofs() == 0 and joint._getConfig().dof == FIXED
    assert isinstance(joint.getPositions(), np.ndarray) and joint.getPositions().size == 0
    assert_pose(joint.pose(), [0, 0, 0], [0, 0, 0])


def test_configuration_keeps_the_message_and_resets_the_motion():
    joint = configured(ROTARY)
    msg = joint._getConfig()
    assert joint.dofs() == 1
    np.testing.assert_array_equal(joint.getPositions(), [0.0])
    assert_pose(joint._base_pose, BASE.position(), BASE.orientation())
    joint.setPositions(positions=[0.7])
    joint._setConfig(config=msg)  # the same message again
    assert joint._getConfig() is msg
    np.testing.assert_array_equal(joint.getPositions(), [0.0])
    assert_pose(joint._rel_pose, [0, 0, 0], [0, 0, 0])


def test_rotary_joint_turns_about_its_axis_in_the_base_frame():
    joint = configured(ROTARY, axis=(0, 0, 1))
    joint.setPositions(positions=[0.5])
    pose = joint.pose()
    np.testing.assert_allclose(pose.position(), BASE.position(), atol=1e-12)
    expected = BASE.rotation() @ axangles.axangle2mat([0, 0, 1], 0.5)
    np.testing.assert_allclose(pose.rotation(), expected, atol=1e-12)


def test_the_axis_is_not_normalised():
    joint = configured(ROTARY, axis=(0, 0, 2), base=Pose())
    joint.setPositions(positions=[0.5])
    assert_pose(joint._rel_pose, [0, 0, 0], [0, 0, 1.0])
    np.testing.assert_allclose(joint.pose().rotation(), axangles.axangle2mat([0, 0, 1], 1.0), atol=1e-12)


def test_linear_joint_moves_along_the_rotated_axis():
    joint = configured(LINEAR, axis=(1, 0, 0))
    joint.setPositions(positions=[0.2])
    assert_pose(joint.pose(), BASE.position() + [0, 0.2, 0], BASE.orientation())


@pytest.mark.parametrize("dof, moved", [(ROTARY, "orientation"), (LINEAR, "position")])
def test_positions_move_the_callers_relative_pose_in_place(dof, moved):
    joint = configured(dof, axis=(0, 1, 0))
    p = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    kept = "position" if moved == "orientation" else "orientation"
    kept_array = getattr(p, kept)()
    joint.setRelativePose(pose=p)
    joint.setPositions(positions=(0.4,))
    assert joint._rel_pose is p
    np.testing.assert_allclose(getattr(p, moved)(), [0, 0.4, 0])
    assert getattr(p, kept)() is kept_array


@pytest.mark.parametrize("dof", [ROTARY, LINEAR])
def test_a_zero_axis_does_not_move(dof):
    joint = configured(dof, axis=(0, 0, 0), base=Pose())
    joint.setPositions(positions=[3.0])
    assert_pose(joint.pose(), [0, 0, 0], [0, 0, 0])


@pytest.mark.parametrize("dof", [ROTARY, LINEAR])
@pytest.mark.parametrize("positions, error", [([1, 2], AssertionError), ([], AssertionError),
                                              (np.zeros((1, 2)), AssertionError), (0.5, TypeError)])
def test_a_wrong_count_raises_and_keeps_positions_and_pose(dof, positions, error):
    joint = configured(dof, axis=(1, 0, 0))
    joint.setPositions(positions=[0.3])
    before_positions, before_pose = joint.getPositions(), joint.pose().toVector()
    with pytest.raises(error):
        joint.setPositions(positions=positions)
    assert joint.getPositions() is before_positions
    np.testing.assert_array_equal(joint.pose().toVector(), before_pose)


@pytest.mark.parametrize("dof", [FIXED, 7])  # a value outside the enumeration behaves as fixed
@pytest.mark.parametrize("positions", [[], [3.0], [1, 2, 3], 5.0])
def test_a_fixed_joint_stores_any_positions_and_does_not_move(dof, positions):
    joint = configured(dof)
    joint.setPositions(positions=positions)
    assert joint.dofs() == 0
    np.testing.assert_array_equal(joint.getPositions(), np.array(positions))
    assert_pose(joint.pose(), BASE.position(), BASE.orientation())


def test_the_joint_keeps_the_callers_poses_and_never_writes_its_message():
    joint = configured(ROTARY)
    base = Pose([5, 0, 0])
    joint.setBasePose(pose=base)
    assert joint._base_pose is base
    assert joint._getConfig().pose.position.x == pytest.approx(0.1)
    base.position()[1] = 1.0  # a caller writing into the kept pose moves the joint
    assert_pose(joint.pose(), [5, 1, 0], [0, 0, 0])


def test_positions_are_a_new_array_handed_out_itself():
    joint = configured(ROTARY)
    given = np.array([0.5])
    joint.setPositions(positions=given)
    stored = joint.getPositions()
    assert stored is not given and joint.getPositions() is stored
    before = joint.pose().toVector()
    stored[0] = 2.0
    np.testing.assert_array_equal(joint.getPositions(), [2.0])
    np.testing.assert_array_equal(joint.pose().toVector(), before)


@pytest.mark.parametrize("method", ["setBasePose", "setRelativePose"])
def test_poses_must_be_poses(method):
    joint = _Joint()
    with pytest.raises(TypeError):
        getattr(joint, method)(pose=[0, 0, 0, 0, 0, 0])
    assert_pose(joint.pose(), [0, 0, 0], [0, 0, 0])


def test_pose_is_a_new_pose_each_time():
    joint = _Joint()
    assert joint.pose() is not joint.pose()
    assert joint.pose() is not joint._base_pose


def test_a_pose_subclass_is_moved_through_its_own_setter():
    class LoggedPose(Pose):
        def setOrientation(self, xyz):
            self.log = list(xyz)
            super().setOrientation(xyz)

    joint = configured(ROTARY, axis=(1, 0, 0), base=Pose())
    p = LoggedPose()
    joint.setRelativePose(pose=p)
    joint.setPositions(positions=[0.25])
    assert p.log == [0.25, 0, 0]
    assert_pose(joint.pose(), [0, 0, 0], [0.25, 0, 0])


def test_the_count_check_runs_without_assertions(run_optimized):
    result = run_optimized(
        "from draxen.api import dynamics_pb2\n"
        "from halvorn.dynamics import _Joint\n"
        "joint = _Joint()\n"
        "joint._setConfig(config=dynamics_pb2.Joint(dof=dynamics_pb2.LINEAR_1DOF))\n"
        "try:\n"
        "    joint.setPositions(positions=[1, 2])\n"
        "except AssertionError:\n"
        "    print('raised', list(joint.getPositions()))\n")
    assert result.stdout.strip() == "raised [0.0]", result.stderr


@pytest.mark.parametrize("method", ["setBasePose", "setRelativePose"])
def test_a_cycle_through_a_pose_subclass_is_collected(method):
    import gc
    import weakref

    class Tagged(Pose):
        pass

    joint, pose = configured(ROTARY), Tagged()
    pose.owner = joint
    getattr(joint, method)(pose)
    ref = weakref.ref(joint)
    del joint, pose
    gc.collect()
    assert ref() is None


def test_kind_and_axis_are_those_of_the_message_as_applied():
    joint = configured(ROTARY)
    joint._getConfig().axis.z = 2.0  # edited in place: takes effect at the next _setConfig
    joint.setPositions([0.5])
    np.testing.assert_allclose(joint._rel_pose.orientation(), [0, 0, 0.5])
    joint._setConfig(config=joint._getConfig())
    joint.setPositions([0.5])
    np.testing.assert_allclose(joint._rel_pose.orientation(), [0, 0, 1.0])


@pytest.mark.parametrize("positions, error", [(["a"], ValueError), ([object()], TypeError)])
def test_non_numeric_positions(positions, error):
    joint = configured(ROTARY)
    with pytest.raises(error):
        joint.setPositions(positions)
    assert joint.getPositions().tolist() == [0.0]


def world_pose_through(joint):
    link = _Link(name="l")
    link.setJoint(joint=joint)
    return link.getWorldPose()


@pytest.mark.parametrize("call", [lambda j: j.pose(), lambda j: j.dofs(), lambda j: j._base_pose,
                                  lambda j: j.setBasePose(pose=Pose()), lambda j: j.setPositions(positions=[]),
                                  world_pose_through])
def test_a_joint_whose_init_never_ran_raises(call):
    with pytest.raises(RuntimeError, match="never initialised: its __init__ did not run"):
        call(_Joint.__new__(_Joint))


def test_positions_array_seen_only_through_a_weak_reference_is_replaced_not_rewritten():
    import weakref

    joint = configured(ROTARY)
    joint.setPositions([0.3])
    seen = weakref.ref(joint.getPositions())
    joint.setPositions([0.4])
    assert seen() is None or seen().tolist() == [0.3]
    np.testing.assert_allclose(joint.getPositions(), [0.4])
