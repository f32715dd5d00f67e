"""World poses of chain links against the plain walk up the parents, through every kind of change a
script can make after the chain is built."""
import gc
import time

import numpy as np
import pytest
from draxen.api import dynamics_pb2

from helpers.chain_messages import add_body, add_joint
from halvorn.dynamics import _Chain, _Joint, _Link, _compiledWorldPose
from halvorn.pose import Pose

ROTARY, LINEAR, FIXED = dynamics_pb2.ROTARY_1DOF, dynamics_pb2.LINEAR_1DOF, dynamics_pb2.FIXED_0DOF


def walked(link):
    """The world pose as composed link by link from each joint's own pose()."""
    pose = Pose()
    while link is not None:
        pose = link.getRelativePose() @ pose
        link = link.parent()
    return pose


def assert_same(a, b):
    np.testing.assert_allclose(a.position(), b.position(), rtol=0, atol=1e-12)
    np.testing.assert_allclose(a.rotation(), b.rotation(), rtol=0, atol=1e-12)


def assert_all_walked(chain):
    for link in chain._links.values():
        assert_same(link.getWorldPose(), walked(link))


@pytest.fixture
def tree(tmp_path):
    """A branching tree of every joint kind, with turned base poses and skew axes."""
    rng = np.random.default_rng(7)
    message = dynamics_pb2.Chain()
    names = [f"l{i}" for i in range(9)]
    for name in names:
        add_body(message, name)
    parents = [0, 1, 2, 1, 4, 5, 3, 0]  # l1..l8
    kinds = [ROTARY, LINEAR, ROTARY, FIXED, ROTARY, ROTARY, LINEAR, FIXED]
    for i, (parent, kind) in enumerate(zip(parents, kinds)):
        axis = rng.normal(size=3) if i % 3 else (0, 0, 1)
        add_joint(message, f"j{i}", names[parent], names[i + 1], dof=kind, axis=tuple(axis),
                  position=tuple(rng.normal(size=3)), orientation=tuple(rng.normal(size=3)))
    chain = _Chain(mesh_file_path=str(tmp_path))
    chain._setConfig(config=message)
    chain.setPositions(rng.uniform(-2, 2, chain.dofs()))
    return chain


def test_world_poses_match_the_walk_over_many_positions(tree):
    tree._getBaseLink().getJoint().setBasePose(Pose([0.3, -0.2, 1.0], [0.1, 0.2, -0.3]))
    rng = np.random.default_rng(3)
    for q in [np.zeros(tree.dofs()), np.full(tree.dofs(), 1e-13)] + [rng.uniform(-4, 4, tree.dofs()) for _ in range(20)]:
        tree.setPositions(q)
        assert_all_walked(tree)


class Shifted(_Link):
    def getRelativePose(self):
        self.calls = getattr(self, "calls", 0) + 1
        return Pose([0, 0, 0.5]) @ super().getRelativePose()


class Tilted(_Joint):
    def pose(self):
        return super().pose() @ Pose(orientation=[0.3, 0, 0])


def hang_shifted_link(chain):
    """A Python link between l1 and l2."""
    middle = Shifted(name="middle")
    l1, l2 = chain._findLink("l1"), chain._findLink("l2")
    l1.removeChild(l2)
    middle.setParent(l1)
    l2.setParent(middle)
    return middle


def give_tilted_joint(chain):
    """A Python joint on l5, turning with the chain's positions."""
    link, old = chain._findLink("l5"), chain._findLink("l5").getJoint()
    joint = Tilted()
    joint._setConfig(config=old._getConfig())
    link.setJoint(joint)
    chain._joints["j4"] = joint
    return joint


@pytest.mark.parametrize("python_class", [hang_shifted_link, give_tilted_joint])
def test_python_links_and_joints_are_walked_through(tree, python_class):
    made = python_class(tree)
    rng = np.random.default_rng(5)
    for _ in range(5):
        tree.setPositions(rng.uniform(-2, 2, tree.dofs()))
        assert_all_walked(tree)
    if isinstance(made, Shifted):
        before = made.calls
        tree._findLink("l3").getWorldPose()
        assert made.calls == before + 1  # its override was asked, once
    else:
        tilted = tree._findLink("l6").getWorldPose()
        made.pose = lambda: Pose()  # an override replaced on the instance is what the walk calls
        assert not np.allclose(tree._findLink("l6").getWorldPose().toVector(), tilted.toVector())
        assert_all_walked(tree)


def reparent(chain):
    chain._findLink("l6").setParent(chain._findLink("l8"))


def reparent_by_hand(chain):
    l3, l8 = chain._findLink("l3"), chain._findLink("l8")
    l3._parent = l8
    l8._children[id(l3)] = l3


def unhook(chain):
    chain._findLink("l1").removeChild(chain._findLink("l4"))


def new_joint(chain):
    joint = _Joint()
    joint._setConfig(config=dynamics_pb2.Joint(dof=LINEAR, axis=dict(x=1.0)))
    joint.setPositions([0.4])
    chain._findLink("l2").setJoint(joint)


def joint_set_by_hand(chain):
    chain._findLink("l2")._joint = chain._findLink("l5").getJoint()


def reconfigured_joint(chain):
    joint = chain._getJoint("j0")
    joint._setConfig(config=dynamics_pb2.Joint(dof=LINEAR, axis=dict(y=1.0), pose=dict(position=dict(z=0.2))))
    joint.setPositions([0.3])


def new_base_pose(chain):
    chain._getJoint("j1").setBasePose(Pose([0, 0.5, 0], [0, 0.4, 0]))


def new_relative_pose(chain):
    chain._getJoint("j3").setRelativePose(Pose([0.1, 0, 0], [0, 0, 0.2]))


def turned_relative_pose(chain):
    """A rotary joint's relative pose replaced by one its position does not explain."""
    chain._getJoint("j2").setRelativePose(Pose([0.1, 0, 0], [0.3, 0.1, 0.2]))


def base_written_in_place(chain):
    chain._getJoint("j4")._base_pose.position()[0] = 0.3
    chain._getJoint("j6")._base_pose.orientation()[2] += 0.2


def kept_half_written_in_place(chain):
    chain._getJoint("j0")._rel_pose.position()[1] = 0.25  # rotary: its position is not moved
    chain._getJoint("j1")._rel_pose.orientation()[0] = 0.5  # linear: its rotation is not moved


def moved_half_written_in_place(chain):
    chain._getJoint("j4")._rel_pose.orientation()[:] = [0.1, -0.2, 0.3]
    chain._getJoint("j1")._rel_pose.position()[2] = 0.7


def joint_moved_alone(chain):
    chain._getJoint("j5").setPositions([1.1])


def pose_setter(chain):
    chain._getJoint("j7")._base_pose.setOrientation([0, 0.2, 0])
    chain._getJoint("j3")._rel_pose.fromVector([0, 0, 0.1, 0.2, 0, 0])


def hung_under_another_link(chain):
    origin = _Link(name="origin")
    origin.getJoint().setBasePose(Pose([1, 2, 3], [0.5, 0, 0]))
    chain._getBaseLink().setParent(origin)


@pytest.mark.parametrize("change", [
    reparent, reparent_by_hand, unhook, new_joint, joint_set_by_hand, reconfigured_joint, new_base_pose,
    new_relative_pose, turned_relative_pose, base_written_in_place, kept_half_written_in_place,
    moved_half_written_in_place, joint_moved_alone, pose_setter, hung_under_another_link])
def test_changes_after_the_build_are_seen_at_once(tree, change):
    assert_all_walked(tree)
    before = {name: link.getWorldPose().toVector() for name, link in tree._links.items()}
    change(tree)
    assert_all_walked(tree)
    assert any(not np.allclose(before[name], link.getWorldPose().toVector()) for name, link in tree._links.items())
    # and after the chain moves again
    tree.setPositions(np.linspace(-1, 1, tree.dofs()))
    assert_all_walked(tree)


def test_links_of_a_rebuilt_or_dropped_chain_still_give_their_poses(tree):
    old = tree._findLink("l7")
    tree._setConfig(config=tree._getConfig())
    assert_same(old.getWorldPose(), walked(old))
    assert old.parent() is not None and old.parent() is not tree._findLink("l3")
    l7 = tree._findLink("l7")
    del tree
    assert_same(l7.getWorldPose(), walked(l7))


def test_a_loop_made_by_hand_raises(tree):
    l0, l2 = tree._findLink("l0"), tree._findLink("l2")
    l0._parent = l2
    with pytest.raises(RuntimeError, match="cycle"):
        tree._findLink("l3").getWorldPose()
    l0._parent = None
    assert_all_walked(tree)


def test_a_reinterpreted_pose_array_raises_as_the_walk_does(tree):
    tree._getJoint("j1")._base_pose.position().dtype = np.int64
    with pytest.raises(AssertionError):
        tree._findLink("l2").getWorldPose()
    assert_same(tree._findLink("l1").getWorldPose(), walked(tree._findLink("l1")))


@pytest.mark.parametrize("value", [np.nan, np.inf])
def test_non_finite_poses_give_what_the_walk_gives(tree, value):
    tree._getJoint("j2")._base_pose.position()[0] = value
    got, expected = tree._findLink("l3").getWorldPose(), walked(tree._findLink("l3"))
    np.testing.assert_array_equal(np.isfinite(got.position()), np.isfinite(expected.position()))


def test_the_compiled_form_evaluates_positions_without_moving_a_joint(tree):
    origin = _Link(name="origin")
    origin.getJoint().setBasePose(Pose([1, 0, 0], [0, 0, 0.5]))
    tree._getBaseLink().setParent(origin)
    rng = np.random.default_rng(9)
    for q in rng.uniform(-3, 3, (5, tree.dofs())):
        held = tree.getPositions()
        now = {name: link.getWorldPose() for name, link in tree._links.items()}
        evaluated = {name: _compiledWorldPose(tree, link, q) for name, link in tree._links.items()}
        for name, link in tree._links.items():
            assert_same(_compiledWorldPose(tree, link), now[name])  # as the joints stand
        np.testing.assert_array_equal(tree.getPositions(), held)
        tree.setPositions(q)
        for name, link in tree._links.items():
            assert_same(evaluated[name], link.getWorldPose())


@pytest.mark.parametrize("change", [give_tilted_joint, moved_half_written_in_place])
def test_the_compiled_form_declines_what_it_cannot_stand_for(tree, change):
    change(tree)
    assert _compiledWorldPose(tree, tree._findLink("l3")) is None
    assert _compiledWorldPose(_Chain(), tree._findLink("l3")) is None


def test_a_link_outside_the_compiled_form_is_declined(tree):
    assert _compiledWorldPose(tree, _Link(name="stranger")) is None
    with pytest.raises(AssertionError):
        _compiledWorldPose(tree, tree._findLink("l3"), [0.0])


def test_a_joint_listed_twice_in_the_table_takes_its_last_value(tree):
    tree._joints["j0 again"] = tree._getJoint("j0")  # setPositions writes it twice: the last value stays
    q = np.random.default_rng(5).uniform(-2, 2, tree.dofs())
    evaluated = {name: _compiledWorldPose(tree, link, q) for name, link in tree._links.items()}
    tree.setPositions(q)
    for name, link in tree._links.items():
        assert_same(evaluated[name], link.getWorldPose())


# World poses are kept between reads while nothing they are made of changes: every way a script can
# change something must still show at the next read of a link whose pose was kept.

def chain_line(n):
    message = dynamics_pb2.Chain()
    for i in range(n):
        add_body(message, f"b{i}")
    for i in range(1, n):
        add_joint(message, f"j{i}", f"b{i - 1}", f"b{i}", dof=ROTARY, axis=(0, 0, 1), position=(0.01, 0, 0))
    chain = _Chain()
    chain._setConfig(config=message)
    chain.setPositions(np.full(chain.dofs(), 0.001))
    return list(chain._links.values()), chain


def link_line(n):
    """Links of no chain, hung bottom up (each one under a new top)."""
    links = [_Link(name="l0")]
    for i in range(1, n):
        top = _Link(name=f"l{i}")
        top.getJoint().setBasePose(Pose([0.01, 0, 0], [0, 0, 0.001]))
        links[-1].setParent(top)
        links.append(top)
    return links[::-1], None


@pytest.mark.parametrize("make", [chain_line, link_line])
@pytest.mark.parametrize("order", [1, -1], ids=["top_down", "bottom_up"])
def test_the_world_poses_of_every_link_of_a_line_take_linear_time(make, order):
    def every_pose(links, chain):
        best = float("inf")
        for _ in range(5):
            if chain is not None:
                chain.setPositions(np.full(chain.dofs(), 0.002))  # nothing kept from the last pass
            else:
                links[0].getJoint().setBasePose(Pose([0, 0, 0.1]))
            start = time.perf_counter()
            for link in links[::order]:
                link.getWorldPose()
            best = min(best, time.perf_counter() - start)
        return best

    small, large = make(1250), make(10000)
    np.testing.assert_allclose(large[0][-1].getWorldPose().toVector(), walked(large[0][-1]).toVector(), atol=1e-9)
    gc.disable()
    try:
        # A quadratic walk is over the bound on every try; a linear one only when the machine is busy.
        ratio = min(every_pose(*large) / every_pose(*small) for _ in range(3))
    finally:
        gc.enable()
    assert ratio < 24, f"8x the links took {ratio:.1f}x the time"  # linear: 8, quadratic: 64


def test_a_kept_world_pose_is_a_new_pose_each_time(tree):
    link = tree._findLink("l7")
    first = link.getWorldPose()
    first.position()[0] += 5.0
    second = link.getWorldPose()
    assert second is not first and second.position() is not first.position()
    assert_same(second, walked(link))


def written_through_a_held_array(chain):
    return chain._getJoint("j3")._base_pose.position()  # held from before the poses are kept


def written_through_a_view(chain):
    return chain._getJoint("j3")._base_pose.orientation()[1:]


def written_through_an_array_of_a_pose_given_later(chain):
    pose = Pose([0.1, 0.2, 0.3])
    array = pose.position()
    chain._getJoint("j3").setBasePose(pose)
    return array


@pytest.mark.parametrize("held", [written_through_a_held_array, written_through_a_view,
                                  written_through_an_array_of_a_pose_given_later])
def test_a_kept_world_pose_sees_writes_into_arrays_held_from_before(tree, held):
    array = held(tree)
    l4 = tree._findLink("l4")
    assert_all_walked(tree)
    for value in (0.4, -0.7):
        array[0] = value
        assert_same(l4.getWorldPose(), walked(l4))
    tree.setPositions(np.linspace(-1, 1, tree.dofs()))
    array[-1] = 0.9
    assert_all_walked(tree)


def test_a_relative_pose_shared_by_two_joints_moves_with_either(tree):
    shared = Pose()
    tree._getJoint("j0").setRelativePose(shared)  # rotary, about z
    tree._getJoint("j2").setRelativePose(shared)  # rotary, about another axis
    del shared
    for q in np.linspace(-1, 1, 3):
        tree.setPositions(np.full(tree.dofs(), q))
        assert_all_walked(tree)


def reparented_with_setattr(links):
    setattr(links["l3"], "_parent", links["l8"])


def reparented_with_object_setattr(links):
    object.__setattr__(links["l3"], "_parent", links["l8"])


def joint_swapped_with_setattr(links):
    setattr(links["l2"], "_joint", links["l5"].getJoint())


def parent_deleted_and_set_again(links):
    del links["l4"]._parent
    links["l4"]._parent = links["l2"]


@pytest.mark.parametrize("change", [reparented_with_setattr, reparented_with_object_setattr,
                                    joint_swapped_with_setattr, parent_deleted_and_set_again])
def test_attributes_set_on_links_show_in_kept_world_poses(tree, change):
    assert_all_walked(tree)
    before = {name: link.getWorldPose().toVector() for name, link in tree._links.items()}
    change(tree._links)
    assert_all_walked(tree)
    assert any(not np.allclose(before[name], link.getWorldPose().toVector()) for name, link in tree._links.items())


class Drifting(_Link):
    """A Python link whose relative pose changes at each call, with nothing written anywhere."""

    def getRelativePose(self):
        self.calls = getattr(self, "calls", 0) + 1
        return Pose([0.1 * self.calls, 0, 0])


class Counting(_Link):
    def __setattr__(self, name, value):
        self.__dict__.setdefault("sets", []).append(name)
        super().__setattr__(name, value)


def test_an_override_above_a_link_is_asked_at_every_read(tree):
    drifting = Drifting(name="drifting")
    tree._getBaseLink().setParent(drifting)
    l6 = tree._findLink("l6")
    xs = [l6.getWorldPose().position()[0] for _ in range(3)]
    assert drifting.calls == 3
    np.testing.assert_allclose(np.diff(xs), [0.1, 0.1], atol=1e-12)


def test_a_python_link_setting_attributes_through_super_still_works(tree):
    counting = Counting(name="counting")
    counting.getJoint().setBasePose(Pose([0, 0, 1]))
    tree._getBaseLink().setParent(counting)
    assert "_parent" in counting.sets
    assert_all_walked(tree)
    counting._parent = _Link(name="above")
    counting._parent.getJoint().setBasePose(Pose([1, 0, 0]))
    assert_all_walked(tree)


def origin_base_set(origin):
    origin.getJoint().setBasePose(Pose([0.2, 0.1, 0.0], [0.0, 0.3, 0.0]))


def origin_base_written_in_place(origin):
    origin.getJoint()._base_pose.position()[1] = -0.4


def origin_relative_setter(origin):
    origin.getJoint()._rel_pose.setOrientation([0.1, 0.0, 0.2])


def origin_joint_moved(origin):
    joint = _Joint()
    joint._setConfig(config=dynamics_pb2.Joint(dof=ROTARY, axis=dict(x=1.0)))
    origin.setJoint(joint)
    for q in (0.5, -0.25):
        joint.setPositions([q])
        yield


def origin_joint_swapped_by_hand(origin):
    joint = _Joint()
    joint.setBasePose(Pose([0.0, 0.0, 0.7]))
    origin.__dict__["_joint"] = joint
    origin.getJoint().setRelativePose(Pose([0.1, 0.0, 0.0]))  # a counted change shows the swap


@pytest.mark.parametrize("change", [origin_base_set, origin_base_written_in_place, origin_relative_setter,
                                    origin_joint_moved, origin_joint_swapped_by_hand])
def test_a_link_above_the_chain_read_alone_follows_its_joint(tree, change):
    """A link outside every compiled chain (an origin the chain hangs under) keeps its joint's frame from
    one read to the next, as long as nothing about that joint changed."""
    origin = _Link(name="origin")
    origin.getJoint().setBasePose(Pose([1.0, 2.0, 3.0], [0.5, 0.0, 0.0]))
    tree._getBaseLink().setParent(origin)
    for _ in range(2):
        tree.setPositions(np.linspace(-1, 1, tree.dofs()))
        assert_all_walked(tree)
    steps = change(origin)
    for _ in steps or [None]:
        assert_all_walked(tree)
        tree.setPositions(np.linspace(1, -1, tree.dofs()))
        assert_all_walked(tree)
