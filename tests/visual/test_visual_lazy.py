"""Elements whose VTK objects are made when first needed draw as if they had been made at once."""
import math

import pytest
from draxen.api import shape_pb2

from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.task import TaskRegion
from halvorn.visual import VisualBoundingBox, VisualCoordinate, VisualObstacle, VisualSurface
from halvorn.workspace import Workspace

TETRA_BOUNDS = [0.0, 1.0, 0.0, 2.0, 0.0, 3.0]
P = Pose(position=[1, 2, 3], orientation=[math.pi / 2, 0, 0])
Q = Pose(position=[-1, 0, 0.5], orientation=[0, 0.3, 0.2])


def obj_text():
    return "v 0.0 0.0 0.0\nv 1.0 0.0 0.0\nv 0.0 2.0 0.0\nv 0.0 0.0 3.0\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"


def obstacle_config(kind, position=(0, 0, 0)):
    config = shape_pb2.Obstacle()
    config.pose.position.x, config.pose.position.y, config.pose.position.z = position
    if kind == "box":
        size = config.primitive.box.size
        size.x, size.y, size.z = 0.2, 0.1, 0.05
    elif kind == "sphere":
        config.primitive.sphere.radius = 0.3
    else:
        getattr(config.primitive, kind).radius = 0.05
        getattr(config.primitive, kind).height = 0.3
    return config


def steel():
    return Material(base_rgb=[0.2, 0.3, 0.4], metallic_coefficient=0.7, transparency=0.25)._getConfig()


def resize_source(element):
    element._source.SetXLength(2)
    element._source.SetYLength(4)


def overwrite_offset(element):
    element._offset = Q


SEQUENCES = {
    "box placed and hidden": (VisualObstacle, [
        lambda e: e._setConfig(config=obstacle_config("box", (0.5, 0, 0))), lambda e: e.setPose(pose=P),
        lambda e: e.show(show=False)]),
    "sphere recoloured": (VisualObstacle, [
        lambda e: e._setConfig(config=obstacle_config("sphere")),
        lambda e: e._setBasicProperties(color_rgb=[0, 1, 0], opacity=0.5), lambda e: e.setPose(pose=Q)]),
    "material then flat colour": (VisualObstacle, [
        lambda e: e._setMaterial(material=steel()), lambda e: e._setConfig(config=obstacle_config("cylinder")),
        lambda e: e._setBasicProperties(color_rgb=[0, 0, 1], opacity=0.1)]),
    "capsule replaced by a box": (VisualObstacle, [
        lambda e: e._setConfig(config=obstacle_config("capsule")), lambda e: e._createBox(size=[1, 2, 3]),
        lambda e: e.show(), lambda e: e.setPose(pose=P)]),
    "box resized through its source": (VisualObstacle, [
        lambda e: e._setConfig(config=obstacle_config("box")), resize_source, overwrite_offset,
        lambda e: e.setPose(pose=P)]),
    "no primitive": (VisualObstacle, [lambda e: e.setPose(pose=P), lambda e: e.show(show=False)]),
    "frame": (VisualCoordinate, [lambda e: e.setPose(pose=P), lambda e: e.show(show=False), lambda e: e.show()]),
    "bounding box": (VisualBoundingBox, [lambda e: e.setBounds(bounds=[0, 1, 0, 2, 0, 3]),
                                         lambda e: e.show(show=False)]),
    "surface": (VisualSurface, [
        lambda e: e._setConfig(config=e.tetra, mesh_file_path=e.folder, materials={"steel": Material(
            base_rgb=[0.9, 0.5, 0.1], roughness_coefficient=0.2)}),
        lambda e: e.setPose(pose=Q), lambda e: e.show(show=False)]),
}


def actor_state(element):
    actor = element._getActor()
    transform = actor.GetUserTransform()
    state = {
        "matrix": None if transform is None else [transform.GetMatrix().GetElement(i, j)
                                                  for i in range(4) for j in range(4)],
        "visible": element.visible(),
        "pickable": actor.GetPickable(),
        "bounds": list(element._getBounds()),
        "actor bounds": list(actor.GetBounds()),
    }
    if hasattr(actor, "GetProperty"):
        prop = actor.GetProperty()
        state.update(color=prop.GetColor(), opacity=prop.GetOpacity(), interpolation=prop.GetInterpolation(),
                     representation=prop.GetRepresentation(), line_width=prop.GetLineWidth(),
                     metallic=prop.GetMetallic(), roughness=prop.GetRoughness(), coat=prop.GetCoatColor(),
                     ior=(prop.GetBaseIOR(), prop.GetCoatIOR()))
    return state


@pytest.fixture
def make(tmp_path):
    (tmp_path / "tetra.obj").write_text(obj_text())

    def build(cls):
        element = cls()
        element.folder = str(tmp_path)
        element.tetra = shape_pb2.Surface(material="steel")
        element.tetra.mesh.filename = "tetra.obj"
        return element
    return build


@pytest.mark.parametrize("name", SEQUENCES)
@pytest.mark.parametrize("made_after", [0, 1, 2])
def test_lazy_and_eager_give_the_same_actor(make, name, made_after):
    """The actor is asked for first (eager), after the first call, or only at the end (lazy)."""
    cls, calls = SEQUENCES[name]
    reference = make(cls)
    reference._getActor()
    for call in calls:
        call(reference)
    element = make(cls)
    for i, call in enumerate(calls):
        if i == made_after:
            element._getActor()
        call(element)
    assert actor_state(element) == actor_state(reference)
    assert element._getActor() is element._actor  # made once, then kept


def test_box_resized_through_its_source_before_it_is_drawn():
    obstacle = VisualObstacle()
    obstacle._setConfig(config=obstacle_config("box"))
    source = obstacle._source
    source.SetXLength(2)
    assert obstacle._getActor().GetMapper().GetInputAlgorithm() is source
    assert obstacle._getBounds() == pytest.approx([-1, 1, -0.05, 0.05, -0.025, 0.025])


def test_task_region_box_follows_its_bounds():
    def region_box(eager):
        region = TaskRegion(workspace=Workspace(), name="region", pose=Pose(position=[1, 0, 0]))
        box = region._getVisualRegion()
        if eager:
            box._getActor()
        region.setLowerBound(pose=Pose(position=[-0.1, -0.2, 0]))
        region.setUpperBound(pose=Pose(position=[0.3, 0.2, 0.5]))
        region.setRelativePose(pose=Pose(position=[1, 0, 0]))
        return box

    lazy, eager = region_box(False), region_box(True)
    assert [lazy._source.GetXLength(), lazy._source.GetYLength(), lazy._source.GetZLength()] == pytest.approx(
        [0.4, 0.4, 0.5])
    assert lazy._getBounds()[1] - lazy._getBounds()[0] == pytest.approx(0.4)
    assert actor_state(lazy) == actor_state(eager)
    prop = lazy._getActor().GetProperty()
    assert prop.GetColor() == (0, 0, 1) and prop.GetOpacity() == pytest.approx(0.1)


class TestSharedMeshes:
    def surfaces(self, folder, *materials):
        out = []
        for rgb in materials:
            config = shape_pb2.Surface(material="look")
            config.mesh.filename = "tetra.obj"
            surface = VisualSurface()
            surface._setConfig(config=config, mesh_file_path=str(folder), materials={"look": Material(base_rgb=rgb)})
            out.append(surface)
        return out

    def test_one_file_read_once_each_surface_its_own_transform_and_look(self, tmp_path):
        (tmp_path / "tetra.obj").write_text(obj_text())
        a, b = self.surfaces(tmp_path, [1, 0, 0], [0, 1, 0])
        a.setPose(pose=P)
        assert a._getShapeSource() is b._getShapeSource()
        assert a._getActor().GetMapper().GetInput() is b._getActor().GetMapper().GetInput()
        assert a._getActor().GetProperty() is not b._getActor().GetProperty()
        assert a._getActor().GetProperty().GetColor() == (1, 0, 0)
        assert b._getActor().GetProperty().GetColor() == (0, 1, 0)
        assert b._getBounds() == pytest.approx(TETRA_BOUNDS)
        assert a._getBounds() != pytest.approx(b._getBounds())

    def test_a_changed_file_is_read_again(self, tmp_path):
        path = tmp_path / "tetra.obj"
        path.write_text(obj_text())
        (old,) = self.surfaces(tmp_path, [1, 0, 0])
        path.write_text(obj_text().replace("v 0.0 0.0 3.0", "v 0.0 0.0 30.0"))
        (new,) = self.surfaces(tmp_path, [1, 0, 0])
        assert new._getShapeSource() is not old._getShapeSource()
        assert new._getBounds()[5] == pytest.approx(30)
        assert old._getBounds()[5] == pytest.approx(3)

    @pytest.mark.parametrize("damage, message", [
        ("", "Mesh file '{}' holds no points"),
        ("v 0 0 0\nv 1 0 0\nv 0 1 0\n", "Mesh file '{}' holds no faces"),
        ("v 0 0 0\nf 1 2 3\n", "Mesh file '{}' could not be read: faces refer to missing vertices"),
    ])
    def test_a_file_broken_after_it_was_read_raises(self, tmp_path, damage, message):
        path = tmp_path / "tetra.obj"
        path.write_text(obj_text())
        (good,) = self.surfaces(tmp_path, [1, 0, 0])
        path.write_text(damage)
        with pytest.raises(ValueError) as error:
            self.surfaces(tmp_path, [1, 0, 0])
        assert str(error.value) == message.format(path)
        assert good._getBounds() == pytest.approx(TETRA_BOUNDS)  # the surface made before keeps its mesh
