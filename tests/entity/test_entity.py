import gc
import inspect
import sys
import weakref

import numpy as np
import pytest
from draxen.api import dynamics_pb2
from google.protobuf import json_format

from halvorn.constants import HV_OBJECT_FILE_EXT
from halvorn.dynamics import _Link
from halvorn.entity import Entity
from halvorn.pose import Pose
from halvorn.property import Property


def two_link_chain():
    """Links 'root' and 'tip', joined by a rotary joint about z, the tip 0.5 along x."""
    chain = dynamics_pb2.Chain()
    chain.bodies.add(name="root")
    chain.bodies.add(name="tip").obstacles.add().primitive.box.size.x = 0.1
    joint = chain.joints.add(name="j", parent="root", child="tip", dof=dynamics_pb2.ROTARY_1DOF)
    joint.axis.z = 1
    joint.pose.position.x = 0.5
    return chain


@pytest.fixture
def description(tmp_path):
    """Writes a chain message as a chain description file and returns its path."""
    def write(message, name="thing" + HV_OBJECT_FILE_EXT):
        path = tmp_path / name
        path.write_text(json_format.MessageToJson(message))
        return str(path)
    return write


class Part(Entity):
    pass


def test_new_entity_has_one_link_and_the_four_properties():
    entity = Entity(name="box")
    base = entity._getBaseLink()
    assert list(entity._chain._links) == ["box-base"] and base.name() == "box-base"
    assert entity._parent is None and entity._getChildren() == []
    assert np.array_equal(entity.getBasePose().toVector(), np.zeros(6))
    properties = entity.getProperties()
    assert list(properties) == ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]
    assert [properties[name]() for name in list(properties)[:3]] == [False, True, True]
    assert entity._base_pose is properties["Base Pose"] and entity._base_pose() is entity.getBasePose()
    assert all(p.units == "" and p.min is None and p.max is None and p._help is None for p in properties.values())


def test_chain_from_a_description_file(description):
    entity = Entity(name="arm", file=description(two_link_chain(), "ARM" + HV_OBJECT_FILE_EXT.upper()))
    assert list(entity._chain._links) == ["root", "tip"] and entity._getBaseLink().name() == "root"
    assert entity.getObstaclesVisible() is False and entity.getCoordinatesVisible() is False
    assert Entity(name="plain", file="")._getBaseLink().name() == "plain-base"


@pytest.mark.parametrize("arguments", [
    lambda write: {"mesh_file_path": "/no/such/folder"},
    lambda write: {"file": "/no/such/file" + HV_OBJECT_FILE_EXT},
    lambda write: {"file": write(two_link_chain(), "arm.json")},
])
def test_bad_folder_or_file(arguments, description):
    with pytest.raises(AssertionError):
        Entity(name="x", **arguments(description))


def test_coordinate_frames_addressed_by_display_link_frames(description):
    file = description(two_link_chain())
    every = Entity(name="a", file=file)
    every.showCoordinates(True)
    assert every._chain.getCoordinatesVisible(link_names=["root"]) and every.getCoordinatesVisible()

    tip_only = Entity(name="b", file=file, display_link_frames=["tip"])
    tip_only.showCoordinates(True)
    assert tip_only.getCoordinatesVisible() and not tip_only._chain.getCoordinatesVisible(link_names=["root"])

    nothing = Entity(name="c", file=file, display_link_frames=["ghost"])
    nothing.showCoordinates(True)
    assert nothing.getCoordinatesVisible() and not nothing._chain.getCoordinatesVisible()


def test_default_link_frames_are_not_shared():
    first, second = Entity(name="a"), Entity(name="b")
    first._display_link_frames = ["a-base"]
    assert second._display_link_frames == []


def test_visibility_switches_and_their_properties(description):
    entity = Entity(name="arm", file=description(two_link_chain()))
    entity.getProperty("Obstacles Visible")(True)
    assert entity.getObstaclesVisible() and entity.getProperty("Obstacles Visible")() is True
    entity.showSurfaces(False)
    entity.getProperty("Coordinates Visible")(True)
    assert entity.getProperty("Surfaces Visible")() is True  # no surface to hide
    assert entity.getCoordinatesVisible()
    with pytest.raises(TypeError, match="Property 'Obstacles Visible' expects"):
        entity.getProperty("Obstacles Visible")("yes")
    with pytest.raises(TypeError):
        entity.showObstacles("yes")
    assert entity.getObstaclesVisible()


def test_base_pose_is_one_object_in_the_property_and_the_joint(description):
    entity = Entity(name="arm", file=description(two_link_chain()))
    pose = Pose(position=[1, 2, 3])
    entity.setBasePose(pose)
    assert entity.getBasePose() is pose and entity._getBaseLink().getJoint()._base_pose is pose
    assert np.allclose(entity._chain._findLink("tip").getWorldPose().position(), [1.5, 2, 3])

    other = Pose(position=[0, 0, 1])
    entity.getProperty("Base Pose")(other)
    assert entity.getBasePose() is other and entity._getBaseLink().getJoint()._base_pose is other


@pytest.mark.parametrize("write", [
    lambda entity: entity.setBasePose("here"),
    lambda entity: entity.getProperty("Base Pose")("here"),
])
def test_a_base_pose_of_the_wrong_type_changes_nothing(write):
    entity = Entity(name="box")
    before, joint_before = entity.getBasePose(), entity._getBaseLink().getJoint()._base_pose
    with pytest.raises(TypeError):
        write(entity)
    assert entity.getBasePose() is before and entity._getBaseLink().getJoint()._base_pose is joint_before


def test_base_pose_property_calls_the_subclass_override():
    calls = []

    class Placed(Entity):
        def setBasePose(self, pose, sync=True):
            calls.append(sync)
            Entity.setBasePose(self, pose=pose)

    entity = Placed(name="p")
    pose = Pose(position=[0, 1, 0])
    entity.getProperty("Base Pose")(pose)
    assert calls == [True] and entity.getBasePose() is pose and entity.type() == "Placed"


def test_chain_without_a_base_link(description):
    entity = Entity(name="hollow", file=description(dynamics_pb2.Chain()))
    assert entity._getBaseLink() is None
    before = entity.getBasePose()
    for call in (lambda: entity.setBasePose(Pose()), lambda: entity._setParentLink(link=_Link())):
        with pytest.raises(RuntimeError, match="^'hollow' does not have a base link$"):
            call()
    assert entity.getBasePose() is before
    parent = Entity(name="parent")
    with pytest.raises(RuntimeError, match="does not have a base link"):
        parent._addChild(child=entity, parent_link=parent._getBaseLink())
    assert parent._getChildren() == [] and entity._parent is None


def test_reset_chain_makes_new_links_and_keeps_the_base_pose():
    entity = Entity(name="box")
    old_base = entity._getBaseLink()
    pose = Pose(position=[0, 0, 2])
    entity.setBasePose(pose)
    entity._resetChain()
    assert entity._getBaseLink() is not old_base and entity._getBaseLink().name() == "box-base"
    assert entity.getBasePose() is pose and entity._getBaseLink().getJoint()._base_pose is not pose


def make_tree():
    root, a, b, c = Entity(name="root"), Part(name="a"), Entity(name="b"), Part(name="c")
    root._addChild(child=a, parent_link=root._getBaseLink())
    root._addChild(child=b, parent_link=root._getBaseLink())
    a._addChild(child=c, parent_link=a._getBaseLink())
    return root, a, b, c


@pytest.fixture
def tree():
    """root (Entity) with children a (Part) and b (Entity); a has child c (Part)."""
    return make_tree()


def test_text_of_a_tree(tree):
    root, a, b, c = tree
    assert str(root) == "'root' (type=Entity)\n  'a' (type=Part)\n    'c' (type=Part)\n  'b' (type=Entity)\n"
    assert a._str(2) == "    'a' (type=Part)\n      'c' (type=Part)\n"
    assert str(Entity(name="lone")) == "'lone' (type=Entity)\n"


def test_text_asks_a_child_that_prints_itself(tree):
    root, a, _, _ = tree

    class Quiet(Entity):
        def _str(self, depth):
            return f"<{depth}>"

    a._addChild(child=Quiet(name="q"), parent_link=a._getBaseLink())
    assert str(root).splitlines()[3] == "<2>  'b' (type=Entity)"


def test_adopting_hangs_the_child_under_the_link(tree):
    root, a, b, c = tree
    assert a._parent is root and c._parent is a and root._getChildren() == [a, b]
    assert a._getBaseLink().parent() is root._getBaseLink()
    root.setBasePose(Pose(position=[0, 0, 1]))
    assert np.allclose(c._getBaseLink().getWorldPose().position(), [0, 0, 1])


def test_children_list_is_live(tree):
    root, *_ = tree
    children = root._getChildren()
    late = Entity(name="late")
    root._addChild(child=late, parent_link=root._getBaseLink())
    assert children[-1] is late and children is root._getChildren()


@pytest.mark.parametrize("adopter", ["root", "a", "c"])
def test_adopting_an_ancestor_or_itself_is_refused(tree, adopter):
    root, a, b, c = tree
    adopter = {"root": root, "a": a, "c": c}[adopter]
    lists = [list(e._getChildren()) for e in tree]
    with pytest.raises(RuntimeError, match="cannot be adopted by itself or by an entity below it"):
        adopter._addChild(child=root, parent_link=adopter._getBaseLink())
    assert [e._getChildren() for e in tree] == lists and root._parent is None
    assert root._getBaseLink().parent() is None


def test_a_failed_adoption_changes_nothing(tree):
    root, a, *_ = tree
    stray = Entity(name="stray")
    with pytest.raises(TypeError):
        root._addChild(child=stray, parent_link="not a link")
    assert stray._parent is None and root._getChildren() == [a, tree[2]]


def test_a_second_parent_takes_the_child_and_the_first_keeps_listing_it(tree):
    root, a, b, c = tree
    b._addChild(child=c, parent_link=b._getBaseLink())
    assert c._parent is b and a._getChildren() == [c] and b._getChildren() == [c]
    assert c._getBaseLink().parent() is b._getBaseLink()


def test_a_child_added_twice_is_listed_twice(tree):
    root, a, b, _ = tree
    root._addChild(child=b, parent_link=root._getBaseLink())
    assert root._getChildren() == [a, b, b]


def test_delete_deletes_each_child_once(tree):
    root, a, b, c = tree
    deleted = []

    class Counted(Entity):
        def delete(self):
            deleted.append(self.name())
            super().delete()

    for name in ("x", "y", "z"):
        b._addChild(child=Counted(name=name), parent_link=b._getBaseLink())
    root.delete()
    assert deleted == ["x", "y", "z"]
    assert all(e._getChildren() == [] for e in tree)
    # a deleted entity keeps its parent and its chain
    assert a._parent is root and a._getBaseLink().parent() is root._getBaseLink()
    with pytest.raises(ValueError):
        a.delete()


def test_deep_trees_print_and_delete_without_recursion():
    entities = [Entity(name="e0")]
    for i in range(1, 300):
        entities.append(Entity(name=f"e{i}"))
        entities[-2]._addChild(child=entities[-1], parent_link=entities[-2]._getBaseLink())
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(len(inspect.stack()) + 50)
    try:
        text = str(entities[0])
        entities[0].delete()
    finally:
        sys.setrecursionlimit(limit)
    assert text.count("\n") == 300 and text.endswith("\n" + " " * 598 + "'e299' (type=Entity)\n")
    assert entities[-2]._getChildren() == []


def test_a_loop_made_by_hand_is_reported(tree):
    root, a, _, c = tree
    c._getChildren().append(root)
    with pytest.raises(RuntimeError, match="cycle"):
        str(root)


def test_a_dropped_tree_is_freed():
    entities = make_tree()
    entities[2].getProperty("Base Pose")(Pose())
    refs = [weakref.ref(e) for e in entities]
    del entities
    gc.collect()
    assert [r() for r in refs] == [None] * 4


def test_a_property_keeps_the_owner_bound():
    entity = Part(name="p")
    prop = entity.getProperty("Surfaces Visible")
    assert isinstance(prop, Property) and prop._setter.__self__ is entity
