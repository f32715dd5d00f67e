import gc
import weakref

import numpy as np
import pytest
from draxen.api import shape_pb2

from halvorn.entity import Entity
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.shape import Box, Capsule, Cylinder, Mesh, Obstacle, Sphere, Surface
from halvorn.visual import VisualObstacle, VisualSurface

TRIANGLE_OBJ = "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n"
OFFSET = Pose.CreateFromVector([0.1, 0, 0.2, 0, 0, 0.5])


@pytest.fixture
def mesh_file(tmp_path):
    path = tmp_path / "triangle.obj"
    path.write_text(TRIANGLE_OBJ)
    return str(path)


@pytest.mark.parametrize("record, field, message", [
    (Box(x=0.1, y=0.2, z=0.3), "box", shape_pb2.Box(size={"x": 0.1, "y": 0.2, "z": 0.3})),
    (Sphere(radius=0.4), "sphere", shape_pb2.Sphere(radius=0.4)),
    (Cylinder(radius=0.1, height=0.5), "cylinder", shape_pb2.Cylinder(radius=0.1, height=0.5)),
    (Capsule(radius=0.2, height=0.6), "capsule", shape_pb2.Capsule(radius=0.2, height=0.6)),
])
def test_obstacle_of_each_primitive_round_trips(record, field, message):
    obstacle = Obstacle(primitive=record, pose=OFFSET)
    config = obstacle._getConfig()
    assert config.primitive.HasField(field)
    assert getattr(config.primitive, field) == message
    assert np.allclose([config.pose.position.x, config.pose.orientation.z], [0.1, 0.5])
    [element] = obstacle._chain._findLink("obstacle-base").getBody().getVisualObstacles()
    assert isinstance(element, VisualObstacle) and element._getConfig() == config

    copy = Obstacle()
    copy._setConfig(config=config)
    assert copy.primitive == record and np.allclose(copy.pose.toVector(), OFFSET.toVector())
    assert copy._getConfig() == config


def test_the_zero_box_of_a_task_region():
    config = Obstacle(primitive=Box(x=0, y=0, z=0), pose=Pose())._getConfig()
    assert config.primitive.HasField("box") and config.primitive.box.size == shape_pb2.Box().size
    assert np.allclose([config.pose.position.x, config.pose.orientation.x], 0)
    assert Obstacle()._getConfig() == shape_pb2.Obstacle(pose=config.pose)


def test_surface_draws_its_mesh_with_its_material(mesh_file):
    paint = Material(name="paint", base_rgb=[1, 0, 0])
    surface = Surface(mesh=Mesh(filename=mesh_file, scale=2.0), pose=OFFSET, material=paint)
    config = surface._getConfig()
    assert config.material == "paint" and config.mesh == shape_pb2.Mesh(filename=mesh_file, scale=2.0)
    [element] = surface._chain._findLink("surface-base").getBody().getVisualSurfaces()
    assert isinstance(element, VisualSurface) and element.filename() == mesh_file
    assert element._getActor().GetProperty().GetColor() == pytest.approx((1, 0, 0))

    other = Surface(material=paint)
    other._setConfig(config=config)
    assert other.material is paint and other._getConfig() == config and other.mesh == Mesh(mesh_file, 2.0)


def test_a_failed_configuration_changes_nothing(mesh_file):
    surface = Surface(mesh=Mesh(filename=mesh_file))
    before = surface._getConfig()
    bad = shape_pb2.Surface()
    bad.mesh.filename = mesh_file + ".missing.obj"
    with pytest.raises(ValueError):
        surface._setConfig(config=bad)
    assert surface._getConfig() == before and surface.mesh.filename == mesh_file


def test_shapes_as_children_follow_show_print_and_delete(mesh_file):
    item = Entity(name="table")
    surface, obstacle = Surface(mesh=Mesh(filename=mesh_file)), Obstacle(primitive=Sphere(radius=0.1), pose=OFFSET)
    for child in (surface, obstacle):
        item._addChild(child=child, parent_link=item._getBaseLink())
    assert str(item) == "'table' (type=Entity)\n  'surface' (type=Surface)\n  'obstacle' (type=Obstacle)\n"

    item.setBasePose(Pose(position=[0, 0, 1]))
    assert np.allclose(obstacle._getBaseLink().getWorldPose().position(), [0, 0, 1])

    assert surface.getSurfacesVisible() and not obstacle.getObstaclesVisible()
    for child in item._getChildren():
        child.showSurfaces(show=False)
        child.showObstacles(show=True)
    assert not surface.getSurfacesVisible() and obstacle.getObstaclesVisible()

    # a new configuration keeps the obstacle hung, placed and shown
    obstacle._setConfig(config=Obstacle(primitive=Box(x=1, y=1, z=1))._getConfig())
    assert obstacle._getBaseLink().parent() is item._getBaseLink() and obstacle.getObstaclesVisible()
    assert len(item._getBaseLink().children()) == 2

    item.delete()
    assert item._getChildren() == []


def test_dropped_shapes_are_freed(mesh_file):
    item = Entity(name="table")
    item._addChild(child=Surface(mesh=Mesh(filename=mesh_file)), parent_link=item._getBaseLink())
    item._addChild(child=Obstacle(primitive=Box(x=1)), parent_link=item._getBaseLink())
    refs = [weakref.ref(obj) for obj in [item, *item._getChildren()]]
    del item
    gc.collect()
    assert [r() for r in refs] == [None] * 3
