import logging
from fractions import Fraction

import numpy as np
import pytest
from draxen.api import dynamics_pb2

from helpers.chain_messages import add_body, add_joint, homogeneous
from halvorn.dynamics import _Chain, _Joint, _Link
from halvorn.pose import Pose
from halvorn.visual import VisualGroup


@pytest.fixture
def chain(mesh_folder, three_links):
    chain = _Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=three_links)
    return chain


def test_build_logs_and_structure(mesh_folder, three_links, caplog):
    chain = _Chain(mesh_file_path=mesh_folder)
    with caplog.at_level(logging.DEBUG):
        chain._setConfig(config=three_links)
    assert [r.getMessage() for r in caplog.records] == [
        "Adding material 'steel'", "Adding link 'b1'", "Adding link 'b2'", "Adding link 'b3'",
        "Adding joint 'j1'", "Adding joint 'j2'",
        "Linking parent 'b1' to child 'b2'", "Linking parent 'b2' to child 'b3'", "Setting local base 'b1'"]
    assert chain._getConfig() is three_links
    b1, b2, b3 = (chain._findLink(n) for n in ("b1", "b2", "b3"))
    assert chain._getBaseLink() is b1 and b1.parent() is None and b2.parent() is b1 and b3.parent() is b2
    assert b2.getJoint() is chain._getJoint("j1") and b3.getJoint() is chain._getJoint("j2")
    assert chain.dofs() == 2 and list(chain.getPositions()) == [0, 0]
    group = chain._getVisualGroup()
    assert isinstance(group, VisualGroup)
    assert group._elements == b1.getVisualElements() + b2.getVisualElements() + b3.getVisualElements()


def test_positions_move_the_tip_as_the_joint_formulas_say(chain):
    rng = np.random.default_rng(4)
    for _ in range(10):
        q = rng.uniform(-2, 2, 2)
        chain.setPositions(positions=q)
        np.testing.assert_array_equal(chain.getPositions(), q)
        j1 = homogeneous([0.1, 0, 0.3], [0.2, -0.1, 0.4]) @ homogeneous([0, 0, 0], [0, 0, q[0]])
        j2 = homogeneous([0, 0.2, 0], [0, 0, 0]) @ homogeneous([q[1], 0, 0], [0, 0, 0])
        expected = j1 @ j2
        tip = chain._findLink("b3").getWorldPose()
        np.testing.assert_allclose(tip.position(), expected[:3, 3], atol=1e-12)
        np.testing.assert_allclose(tip.rotation(), expected[:3, :3], atol=1e-12)


@pytest.mark.parametrize("positions, expected, given", [([], 2, 0), ([1.0], 2, 1), ([1, 2, 3], 2, 3)])
def test_wrong_position_count(chain, positions, expected, given):
    chain.setPositions([0.5, 0.25])
    with pytest.raises(ValueError, match=f"^Chain expected {expected} positions, {given} were provided$"):
        chain.setPositions(positions)
    assert list(chain.getPositions()) == [0.5, 0.25]


def test_fixed_and_moving_joints_share_the_vector(mesh_folder):
    message = dynamics_pb2.Chain()
    for name in "abcde":
        add_body(message, name)
    add_joint(message, "fixed1", "a", "b", dof=dynamics_pb2.FIXED_0DOF)
    add_joint(message, "turn", "b", "c")
    add_joint(message, "fixed2", "c", "d", dof=dynamics_pb2.FIXED_0DOF)
    add_joint(message, "slide", "d", "e", dof=dynamics_pb2.LINEAR_1DOF, axis=(0, 1, 0))
    chain = _Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=message)
    chain.setPositions([0.3, 0.7])
    assert list(chain._getJoint("turn").getPositions()) == [0.3]
    assert list(chain._getJoint("slide").getPositions()) == [0.7]
    assert chain._getJoint("fixed1").getPositions().size == 0


def test_chain_without_joints(mesh_folder):
    message = dynamics_pb2.Chain()
    add_body(message, "only")
    chain = _Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=message)
    assert chain.dofs() == 0 and chain.getPositions().size == 0
    chain.setPositions([])
    with pytest.raises(ValueError, match="^Chain expected 0 positions, 1 were provided$"):
        chain.setPositions([1.0])
    assert chain._getBaseLink() is chain._findLink("only")


def test_default_visibility_and_switches_by_name(chain):
    assert chain.getCoordinatesVisible() is False
    assert chain.getSurfacesVisible() is True
    assert chain.getObstaclesVisible() is False
    chain.showCoordinates(show=True, link_names=["b2", "no such link"])
    assert chain.getCoordinatesVisible(link_names=["b2"]) is True
    assert chain._findLink("b1").getVisualCoordinate().visible() == 0
    chain.showObstacles(True)
    assert chain.getObstaclesVisible() is True
    chain.showSurfaces(show=False, link_names=["b3"])
    assert chain.getSurfacesVisible() is False and chain.getSurfacesVisible(link_names=["b1"]) is True


def test_lookups(chain):
    for lookup in (chain._findLink, chain._getLink, chain._getJoint):
        with pytest.raises(KeyError) as error:
            lookup("")
        assert error.value.args == ("",)
    assert chain._getLink("b2") is chain._findLink("b2")
    origin = _Link(name="origin")
    chain._getBaseLink().setParent(origin)
    assert chain._getRootLink() is origin
    assert _Chain()._getRootLink() is None and _Chain()._getVisualGroup() is None


def test_update_visual_elements_places_the_whole_tree(chain):
    origin = _Link(name="Workspace origin link")
    chain._getBaseLink().setParent(origin)
    chain._getBaseLink().getJoint().setBasePose(Pose([1, 0, 0]))
    chain.setPositions([0.4, 0.1])
    _Chain._updateVisualElementsRecursive(link=origin, base_pose=Pose())
    for name in ("b1", "b2", "b3"):
        link = chain._findLink(name)
        matrix = link.getVisualCoordinate()._getActor().GetUserMatrix()
        placed = np.array([[matrix.GetElement(r, c) for c in range(4)] for r in range(4)])
        world = link.getWorldPose()
        np.testing.assert_allclose(placed[:3, 3], world.position(), atol=1e-12)
        np.testing.assert_allclose(placed[:3, :3], world.rotation(), atol=1e-12)


def test_print_link_info(chain, caplog):
    with caplog.at_level(logging.INFO):
        _Chain._printLinkInfoRecursive(link=chain._getBaseLink())
    assert [r.getMessage() for r in caplog.records] == [
        "Link: 'b1', parent: 'None'", "Link: 'b2', parent: 'b1'", "Link: 'b3', parent: 'b2'"]


def two_bases():
    message = dynamics_pb2.Chain()
    add_body(message, "a")
    add_body(message, "b")
    return message


def linked(*joints, bodies="abc"):
    message = dynamics_pb2.Chain()
    for name in bodies:
        add_body(message, name)
    for i, (parent, child) in enumerate(joints):
        add_joint(message, f"j{i}", parent, child)
    return message


@pytest.mark.parametrize("message, error, text", [
    (two_bases(), RuntimeError, "^Multiple base links not supported$"),
    (linked(("a", "nobody")), KeyError, "nobody"),
    (linked(("nobody", "a")), KeyError, "nobody"),
    (linked(("a", "a")), RuntimeError, "^Link 'a' cannot be its own parent$"),
    (linked(("a", "b"), ("c", "b")), RuntimeError, "^Link 'b' has more than one parent$"),
    (linked(("a", "b"), ("b", "c"), ("c", "b"), bodies="abcd"), RuntimeError, "has more than one parent"),
    (linked(("b", "c"), ("c", "b"), bodies="abc"), RuntimeError, "^Joints form a cycle through link '[bc]'$"),
])
def test_rejected_messages_leave_the_chain_unchanged(chain, three_links, message, error, text):
    links, group = dict(chain._links), chain._getVisualGroup()
    with pytest.raises(error, match=text):
        chain._setConfig(config=message)
    assert chain._getConfig() is three_links and chain._links == links and chain._getVisualGroup() is group
    assert chain._getBaseLink() is links["b1"]


def test_rebuild_makes_new_objects(chain, three_links):
    old = chain._findLink("b2")
    chain.setPositions([1.0, 1.0])
    chain._setConfig(config=three_links)
    assert chain._findLink("b2") is not old and list(chain.getPositions()) == [0, 0]


@pytest.mark.parametrize("folder", ["absent", "nul\0inside", "\ud800"])
def test_missing_mesh_folder(tmp_path, folder):
    # Texts that name no folder (a NUL or a lone surrogate cannot even be encoded) fail the check.
    with pytest.raises(AssertionError):
        _Chain(mesh_file_path=str(tmp_path / folder))


@pytest.mark.parametrize("folder", ["meshes ø", "\udcff"])
def test_mesh_folder_of_any_encodable_name(tmp_path, folder):
    (tmp_path / folder).mkdir()
    assert _Chain(mesh_file_path=str(tmp_path / folder))._mesh_file_path == str(tmp_path / folder)


def test_visibility_switches_pass_errors_through(chain):
    class Refusing:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        chain.showCoordinates(show=True, link_names=Refusing())
    with pytest.raises(ValueError):
        chain.getCoordinatesVisible(link_names=np.array(["b1", "b2"]))


def test_a_dropped_chain_is_freed(mesh_folder, three_links):
    import gc
    import weakref
    chain = _Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=three_links)
    refs = [weakref.ref(chain), weakref.ref(chain._findLink("b3")), weakref.ref(chain._getJoint("j1")),
            weakref.ref(chain._findLink("b1").getBody()), weakref.ref(chain._getVisualGroup())]
    del chain
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)


def test_build_chain_and_set_config_can_call_each_other(mesh_folder, three_links):
    class Chain(_Chain):
        def _setConfig(self, config):
            self._config = config
            self._buildChain()

    chain = Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=three_links)
    assert list(chain._links) == ["b1", "b2", "b3"]


def test_load_of_a_folder(mesh_folder, tmp_path):
    folder = tmp_path / "looks_like.zdf"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        _Chain(mesh_file_path=mesh_folder).load(file=str(folder))


class Counting(_Joint):
    def __init__(self, count):
        super().__init__()
        self.count = count

    def dofs(self):
        return self.count


@pytest.mark.parametrize("count", [2**31 - 1, 2**31, 2**63, 2**70, -1, -2**31])
def test_joint_counts_no_chain_can_have_are_refused(chain, count):
    chain.setPositions([0.5, 0.25])
    chain._joints["odd"] = Counting(count)
    for call in (chain.dofs, chain.getPositions, lambda: chain.setPositions([0.0] * 3)):
        with pytest.raises(ValueError, match=f"dofs\\(\\) must be between 0 and 16777216, not {count}$"):
            call()
    del chain._joints["odd"]
    assert list(chain.getPositions()) == [0.5, 0.25]


def test_a_table_written_in_place_between_writes_is_followed(chain):
    chain.setPositions([0.5, 0.25])
    old, stand_in = chain._getJoint("j2"), _Joint()
    stand_in._setConfig(config=old._getConfig())
    chain._joints["j2"] = stand_in
    chain.setPositions([0.1, 0.75])
    assert list(stand_in.getPositions()) == [0.75] and list(old.getPositions()) == [0.25]
    chain._joints["fixed"] = _Joint()  # no position of its own: the count stays
    chain.setPositions([0.2, 0.5])
    del chain._joints["j1"]
    with pytest.raises(ValueError, match="^Chain expected 1 positions, 2 were provided$"):
        chain.setPositions([0.3, 0.5])
    assert list(chain.getPositions()) == [0.5]


def test_counts_that_only_overflow_together_are_refused(chain):
    for i in range(3):
        chain._joints[f"wide{i}"] = Counting(2**23)
    with pytest.raises(ValueError, match="^A chain has at most 16777216 positions$"):
        chain.dofs()


def tip_at(q):
    """The world pose of b3 in three_links, by the joint formulas."""
    j1 = homogeneous([0.1, 0, 0.3], [0.2, -0.1, 0.4]) @ homogeneous([0, 0, 0], [0, 0, q[0]])
    j2 = homogeneous([0, 0.2, 0], [0, 0, 0]) @ homogeneous([q[1], 0, 0], [0, 0, 0])
    return j1 @ j2


def assert_tip(chain, q):
    tip, expected = chain._findLink("b3").getWorldPose(), tip_at(q)
    np.testing.assert_allclose(tip.position(), expected[:3, 3], atol=1e-12)
    np.testing.assert_allclose(tip.rotation(), expected[:3, :3], atol=1e-12)


@pytest.mark.parametrize("positions, error, text", [
    (np.zeros((2, 1)), ValueError, r"one vector of numbers, not an array of shape \(2, 1\)"),
    ([[0.1], [0.2]], ValueError, r"one vector of numbers, not an array of shape \(2, 1\)"),
    (np.zeros((2, 3)), ValueError, r"shape \(2, 3\)"),
    (["0.5", "1"], ValueError, "one vector of numbers, not an array of <U3"),
    ([1 + 2j, 0], ValueError, "not an array of complex128"),
    ([object(), 1.0], TypeError, None),
    (np.float64(0.3), TypeError, None),
])
def test_set_positions_takes_one_vector_of_numbers(chain, positions, error, text):
    chain.setPositions([0.5, 0.25])
    with pytest.raises(error, match=text):
        chain.setPositions(positions)
    assert list(chain.getPositions()) == [0.5, 0.25]
    assert_tip(chain, [0.5, 0.25])


@pytest.mark.parametrize("positions", [[0.5, 0.25], (0.5, 0.25), np.array([0.5, 0.25]), np.array([0.5, 9, 0.25])[::2],
                                       [np.float64(0.5), 0.25], np.array([0.5, 0.25], dtype=">f8"),
                                       [Fraction(1, 2), Fraction(1, 4)]])
def test_every_form_of_a_vector_moves_the_same(chain, positions):
    chain.setPositions(positions)
    assert chain.getPositions().tolist() == [0.5, 0.25]
    assert_tip(chain, [0.5, 0.25])


def test_positions_handed_out_keep_their_values(chain):
    """Arrays a caller holds are never written by a later move."""
    chain.setPositions([0.5, 0.25])
    joint = chain._getJoint("j1")
    positions, orientation = joint.getPositions(), joint._rel_pose.orientation()
    chain.setPositions([1.5, 0.75])
    assert positions.tolist() == [0.5] and orientation.tolist() == [0, 0, 0.5]
    assert joint.getPositions().tolist() == [1.5] and joint._rel_pose.orientation().tolist() == [0, 0, 1.5]
    stored = joint.getPositions()
    assert joint.getPositions() is stored


def test_a_long_line_of_bodies_builds_places_and_frees_in_little_memory(run_isolated):
    """10,000 bodies in one line: each link's frame once held 400 KB of VTK objects, and building
    walked up the line for every joint."""
    code = """
import gc, resource, tempfile, weakref
from draxen.api import dynamics_pb2
from halvorn.dynamics import _Chain
from halvorn.pose import Pose
n = 10000
message = dynamics_pb2.Chain()
for i in range(n):
    message.bodies.add(name=f"b{i}")
for i in range(1, n):
    joint = message.joints.add(name=f"j{i}", parent=f"b{i - 1}", child=f"b{i}", dof=dynamics_pb2.ROTARY_1DOF)
    joint.axis.z = 1.0
    joint.pose.position.x = 0.01
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
chain = _Chain(mesh_file_path=tempfile.gettempdir())
chain._setConfig(config=message)
chain.setPositions([0.0] * chain.dofs())
tip = chain._findLink(f"b{n - 1}")
print(round(tip.getWorldPose().position()[0], 9))
_Chain._updateVisualElementsRecursive(link=chain._getBaseLink(), base_pose=Pose())
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
ref = weakref.ref(tip)
del chain, tip
gc.collect()
print(ref() is None)
"""
    result = run_isolated(code)
    assert result.returncode == 0, result.stderr
    x, megabytes, freed = result.stdout.split()
    assert float(x) == pytest.approx(99.99) and int(megabytes) < 300 and freed == "True"
