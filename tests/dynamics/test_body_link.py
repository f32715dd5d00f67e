import pydoc
import re

import numpy as np
import pytest
from draxen.api import dynamics_pb2

from helpers.chain_messages import add_body
from halvorn.dynamics import _Body, _Chain, _Joint, _Link
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.visual import VisualCoordinate, VisualObstacle, VisualSurface


def configured_body(mesh_folder, **kwargs):
    message = dynamics_pb2.Chain()
    body_message = add_body(message, "arm", surfaces=2, obstacles=1, material="paint")
    body = _Body()
    body._setConfig(config=body_message, mesh_file_path=mesh_folder, **kwargs)
    return body, body_message


def test_new_body():
    body = _Body()
    assert body.name() == "" and body.getVisualElements() == []
    assert body._getConfig() == dynamics_pb2.Body()


def test_body_elements_and_materials(mesh_folder):
    chain_paint = Material(name="paint", base_rgb=[1, 0, 0])
    body, message = configured_body(mesh_folder, materials={"paint": chain_paint})
    assert body._getConfig() is message and body.name() == "arm"
    elements = body.getVisualElements()
    assert [type(e) for e in elements] == [VisualSurface, VisualSurface, VisualObstacle]
    assert elements is not body.getVisualElements() and elements == body.getVisualElements()
    assert body.getVisualSurfaces() is body.getVisualSurfaces()

    # a body material of the same name wins for this body; the caller's map is untouched
    own = message.materials.add(name="paint")
    own.base_rgb.green = 1.0
    materials = {"paint": chain_paint}
    body._setConfig(config=message, mesh_file_path=mesh_folder, materials=materials)
    colour = body.getVisualSurfaces()[0]._getActor().GetProperty().GetColor()
    assert colour == pytest.approx((0, 1, 0))
    assert materials == {"paint": chain_paint}


def test_body_failure_leaves_it_unchanged(mesh_folder, tmp_path):
    body, message = configured_body(mesh_folder)
    surfaces = body.getVisualSurfaces()
    with pytest.raises(AssertionError):
        body._setConfig(config=dynamics_pb2.Body(name="x"), mesh_file_path=str(tmp_path / "missing"))
    broken = dynamics_pb2.Body(name="broken")
    broken.surfaces.add().mesh.filename = "absent.obj"
    with pytest.raises(ValueError):
        body._setConfig(config=broken, mesh_file_path=mesh_folder)
    assert body._getConfig() is message and body.getVisualSurfaces() is surfaces


def test_new_link():
    link = _Link()
    assert link.name() == "Unknown link" and link.parent() is None and link.children() == []
    assert link.getBody() is None and isinstance(link.getJoint(), _Joint) and link.getJoint().dofs() == 0
    np.testing.assert_array_equal(link.getWorldPose().toVector(), np.zeros(6))
    elements = link.getVisualElements()
    assert len(elements) == 1 and isinstance(elements[0], VisualCoordinate)
    assert elements[0] is link.getVisualCoordinate()


def test_link_named_after_body(mesh_folder):
    body, _ = configured_body(mesh_folder)
    link = _Link(body=body, name="ignored")
    assert link.name() == "arm"
    link.setBody(_Body())
    assert link.name() == "arm"


def rotary(base):
    joint = _Joint()
    config = dynamics_pb2.Joint(dof=dynamics_pb2.ROTARY_1DOF)
    config.axis.z = 1
    joint._setConfig(config=config)
    joint.setBasePose(base)
    return joint


def test_world_pose_composes_from_the_top():
    a, b = _Link(name="a"), _Link(name="b")
    a.setJoint(rotary(Pose([1, 0, 0])))
    b.getJoint().setBasePose(Pose([0, 2, 0]))
    b.setParent(a)
    assert b.parent() is a and a.children() == [b]
    np.testing.assert_allclose(b.getWorldPose().position(), [1, 2, 0])
    a.getJoint().setPositions([np.pi / 2])
    np.testing.assert_allclose(b.getWorldPose().position(), [-1, 0, 0], atol=1e-15)
    np.testing.assert_allclose(b.getWorldPose().orientation(), [0, 0, np.pi / 2])
    # a pose mutated in place is seen at once: nothing is cached
    b.getJoint()._base_pose.position()[1] = 3
    np.testing.assert_allclose(b.getWorldPose().position(), [-2, 0, 0], atol=1e-15)


def test_children_bookkeeping():
    a, b, x = _Link(name="a"), _Link(name="b"), _Link(name="x")
    x.setParent(a)
    b.removeChild(x)  # not a child of b: nothing changes
    assert x.parent() is a and a.children() == [x] and b.children() == []
    x.setParent(b)  # without removeChild first: both keep it
    assert x.parent() is b and a.children() == [x] and b.children() == [x]
    a.removeChild(x)
    assert x.parent() is None and a.children() == []
    listed = b.children()
    listed.clear()
    assert b.children() == [x]
    b.addChild(x)
    assert b.children() == [x]


def test_links_refuse_loops():
    a, b, c = _Link(name="a"), _Link(name="b"), _Link(name="c")
    b.setParent(a)
    c.setParent(b)
    with pytest.raises(RuntimeError, match="'a'"):
        a.setParent(c)
    with pytest.raises(RuntimeError):
        a.addChild(a)
    assert a.parent() is None and a.children() == [b]


def test_set_visual_poses(mesh_folder):
    body, message = configured_body(mesh_folder)
    message.surfaces[0].pose.position.z = 0.5
    body._setConfig(config=message, mesh_file_path=mesh_folder)
    link = _Link(body=body)
    link.getJoint().setBasePose(Pose([0, 1, 0], [0, 0, np.pi / 2]))
    link._setVisualPoses(base_pose=Pose([1, 0, 0]))
    frame = link.getVisualCoordinate()._getActor().GetUserMatrix()
    np.testing.assert_allclose([frame.GetElement(i, 3) for i in range(3)], [1, 1, 0], atol=1e-12)
    surface = body.getVisualSurfaces()[0]._getActor().GetUserMatrix()
    np.testing.assert_allclose([surface.GetElement(i, 3) for i in range(3)], [1, 1, 0.5], atol=1e-12)


@pytest.mark.parametrize("bad", [None, 5, "a"])
def test_set_parent_needs_a_link_and_changes_nothing(bad):
    a, x = _Link(name="a"), _Link(name="x")
    x.setParent(link=a)
    with pytest.raises(TypeError):
        x.setParent(link=bad)
    with pytest.raises(TypeError):
        a.addChild(link=bad)
    assert x.parent() is a and a.children() == [x]


def test_children_are_kept_by_identity():
    class Named(_Link):
        def __eq__(self, other):
            return self.name() == other.name()

        __hash__ = object.__hash__

    p, a, b = _Link(name="p"), Named(name="same"), Named(name="same")
    a.setParent(link=p)
    b.setParent(link=p)
    assert p.children() == [a, b] and p.children()[1] is b
    p.removeChild(link=b)
    assert p.children()[0] is a and len(p.children()) == 1 and a.parent() is p and b.parent() is None


def test_overrides_are_honoured_and_checked():
    class Shifted(_Link):
        def getRelativePose(self):
            return Pose([0, 0, 1])

    top, child = _Link(name="top"), Shifted(name="child")
    child.setParent(link=top)
    np.testing.assert_allclose(child.getWorldPose().position(), [0, 0, 1])

    class Broken(_Link):
        def getRelativePose(self):
            return [0, 0, 1]

    with pytest.raises(TypeError, match="getRelativePose"):
        Broken().getWorldPose()


def test_hand_made_loops_raise_instead_of_hanging():
    a, b = _Link(name="a"), _Link(name="b")
    b.setParent(link=a)
    a._parent = b  # edited by hand, around the checks
    with pytest.raises(RuntimeError, match="cycle"):
        a.getWorldPose()
    a._parent = None
    b._children[id(a)] = a
    _Chain._updateVisualElementsRecursive(link=a, base_pose=Pose())  # placed once each, then done


@pytest.mark.parametrize("method, argument, cls", [
    (_Link.setParent, "link", "halvorn.dynamics._Link"),
    (_Link.addChild, "link", "halvorn.dynamics._Link"),
    (_Link._setVisualPoses, "base_pose", "halvorn.pose.Pose"),
    (_Chain._updateVisualElementsRecursive, "link", "halvorn.dynamics._Link"),
    (_Chain._updateVisualElementsRecursive, "base_pose", "halvorn.pose.Pose"),
    (_Chain._printLinkInfoRecursive, "link", "halvorn.dynamics._Link"),
    (_Joint.setBasePose, "pose", "halvorn.pose.Pose"),
    (_Joint.setRelativePose, "pose", "halvorn.pose.Pose"),
])
def test_help_names_the_class_an_argument_must_be(method, argument, cls):
    assert f"{argument}: {cls}" in pydoc.render_doc(method, renderer=pydoc.plaintext)
    assert f"{argument}: {cls}" in method.__doc__


@pytest.mark.parametrize("call, message", [
    (lambda link: link.setParent(link=5), "setParent() expects a _Link, not int"),
    (lambda link: link.addChild(link=None), "addChild() expects a _Link, not NoneType"),
    (lambda link: _Link.setParent("a", link=link), "setParent() expects a _Link, not str"),
    (lambda link: _Chain._updateVisualElementsRecursive(link=link.getJoint(), base_pose=Pose()),
     "_updateVisualElementsRecursive() expects a _Link, not _Joint"),
    (lambda link: _Chain._printLinkInfoRecursive(link=None), "_printLinkInfoRecursive() expects a _Link, not NoneType"),
    (lambda link: link.getJoint().setBasePose(pose=[0] * 6), "expected Pose, got list"),
    (lambda link: setattr(link.getJoint(), "_rel_pose", link), "expected Pose, got _Link"),
])
def test_an_argument_of_another_class_is_a_type_error_naming_both(call, message):
    link = _Link(name="a")
    joint, base = link.getJoint(), link.getJoint()._base_pose
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call(link)
    assert link.getJoint() is joint and joint._base_pose is base and link.parent() is None


def placed_at(element):
    matrix = element._getActor().GetUserMatrix()
    return [matrix.GetElement(i, 3) for i in range(3)]


# what is changed between two walks, and the element that the second walk must place
WALK_CHANGES = {
    "surface added to the list": lambda link, top: link.getBody()._visual_surfaces.append(VisualSurface()) or
    link.getBody()._visual_surfaces[-1],
    "list replaced": lambda link, top: setattr(link.getBody(), "_visual_obstacles", [VisualObstacle()]) or
    link.getBody()._visual_obstacles[0],
    "body replaced": lambda link, top: link.setBody(_Body()) or link.getVisualCoordinate(),
    "frame replaced": lambda link, top: setattr(link, "_visual_coordinate", VisualCoordinate()) or
    link.getVisualCoordinate(),
    "child hung": lambda link, top: _Link(name="c").setParent(link) or link.children()[-1].getVisualCoordinate(),
}


@pytest.mark.parametrize("change", WALK_CHANGES)
def test_a_walk_places_what_changed_since_the_last(change):
    top, link = _Link(name="top"), _Link(name="link", body=_Body())
    link.setParent(top)
    link.getJoint().setBasePose(Pose([0, 2, 0]))
    _Chain._updateVisualElementsRecursive(link=top, base_pose=Pose([1, 0, 0]))
    element = WALK_CHANGES[change](link, top)
    element._getActor()
    _Chain._updateVisualElementsRecursive(link=top, base_pose=Pose([1, 0, 0]))
    np.testing.assert_allclose(placed_at(element), [1, 2, 0], atol=1e-12)
