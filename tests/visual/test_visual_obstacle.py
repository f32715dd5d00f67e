"""Primitive obstacles: box, sphere, cylinder and capsule at an offset."""
import numpy as np
import pytest
from draxen.api import shape_pb2
from vtkmodules.vtkFiltersSources import vtkCapsuleSource, vtkCubeSource, vtkCylinderSource, vtkSphereSource

from halvorn.pose import Pose
from halvorn.visual import _OBSTACLE_OPACITY, VisualObstacle


def obstacle_config(kind=None, position=(0, 0, 0), orientation=(0, 0, 0), **fields):
    config = shape_pb2.Obstacle()
    config.pose.position.x, config.pose.position.y, config.pose.position.z = position
    config.pose.orientation.x, config.pose.orientation.y, config.pose.orientation.z = orientation
    if kind == "box":
        config.primitive.box.size.x, config.primitive.box.size.y, config.primitive.box.size.z = fields["size"]
    elif kind is not None:
        member = getattr(config.primitive, kind)
        for name, value in fields.items():
            setattr(member, name, value)
    return config


def configured(config):
    obstacle = VisualObstacle()
    obstacle._setConfig(config=config)
    return obstacle


def look(obstacle):
    prop = obstacle._getActor().GetProperty()
    return prop.GetColor(), prop.GetOpacity(), prop.GetInterpolationAsString()


class TestPrimitives:
    @pytest.mark.parametrize("config, source, bounds", [
        (obstacle_config("box", size=(0.2, 0.1, 0.05)), vtkCubeSource, [-0.1, 0.1, -0.05, 0.05, -0.025, 0.025]),
        (obstacle_config("sphere", radius=0.5), vtkSphereSource, None),
        (obstacle_config("cylinder", radius=0.1, height=0.4), vtkCylinderSource, [-0.1, 0.1, -0.2, 0.2, -0.1, 0.1]),
        # 0.4 m end to end: the caps add a radius at each end (facets fall a little short of it)
        (obstacle_config("capsule", radius=0.05, height=0.3), vtkCapsuleSource,
         [-0.05, 0.05, -0.2, 0.2, -0.05, 0.05]),
    ])
    def test_primitive_centred_on_its_frame(self, config, source, bounds):
        obstacle = configured(config)
        assert type(obstacle._source) is source
        if bounds is not None:
            assert obstacle._getBounds() == pytest.approx(bounds, abs=0.003)

    def test_cylinder_has_twenty_facets(self):
        obstacle = configured(obstacle_config("cylinder", radius=0.1, height=0.4))
        assert obstacle._source.GetResolution() == 20
        obstacle._source.Update()
        assert obstacle._source.GetOutput().GetNumberOfPolys() == 22  # 20 sides, 2 caps

    def test_first_member_set_wins(self):
        config = obstacle_config("sphere", radius=0.5)
        config.primitive.box.size.x = 1
        assert type(configured(config)._source) is vtkCubeSource

    def test_no_primitive(self):
        fresh = configured(obstacle_config(position=(1, 0, 0)))
        assert fresh._getShapeSource() is None
        assert fresh._getBounds() == [1, -1, 1, -1, 1, -1]  # VTK's empty box
        configured_once = configured(obstacle_config("box", size=(1, 1, 1)))
        cube = configured_once._source
        configured_once._setConfig(config=obstacle_config(position=(0, 0, 2)))
        assert configured_once._source is cube
        assert configured_once._getBounds() == pytest.approx([-0.5, 0.5, -0.5, 0.5, 1.5, 2.5])

    def test_box_resized_through_its_source(self):
        obstacle = configured(obstacle_config("box", size=(0, 0, 0)))
        assert obstacle._getBounds() == [0, 0, 0, 0, 0, 0]
        obstacle._source.SetXLength(2)
        obstacle._source.SetYLength(4)
        obstacle._source.SetZLength(6)
        assert obstacle._getBounds() == pytest.approx([-1, 1, -2, 2, -3, 3])

    @pytest.mark.parametrize("size", [[1, 2], [1, 2, 3, 4], []])
    def test_box_size_must_have_three_entries(self, size):
        obstacle = VisualObstacle()
        with pytest.raises(AssertionError):
            obstacle._createBox(size=size)
        assert obstacle._getShapeSource() is None

    def test_box_size_check_holds_under_optimisation(self, run_optimized):
        result = run_optimized(
            "from halvorn.visual import VisualObstacle\n"
            "try:\n    VisualObstacle()._createBox(size=[1, 2])\nexcept AssertionError:\n    print('raised')\n")
        assert result.stdout.strip() == "raised", result.stderr


class TestLook:
    def test_red_and_translucent_through_configuration(self):
        obstacle = VisualObstacle()
        assert look(obstacle) == ((1, 0, 0), pytest.approx(0.1), "Flat")
        assert _OBSTACLE_OPACITY == 0.1
        obstacle._setConfig(config=obstacle_config("sphere", radius=1))
        obstacle._setConfig(config=obstacle_config("box", size=(1, 1, 1)))
        assert look(obstacle) == ((1, 0, 0), pytest.approx(0.1), "Flat")

    def test_recoloured_look_survives_configuration(self):
        obstacle = VisualObstacle()
        obstacle._setBasicProperties(color_rgb=[0, 0, 1], opacity=_OBSTACLE_OPACITY)
        obstacle._setConfig(config=obstacle_config("box", size=(1, 1, 1)))
        assert look(obstacle)[0] == (0, 0, 1)


class TestPlacing:
    def test_box_bounds_after_set_pose(self):
        obstacle = configured(obstacle_config("box", size=(0.2, 0.1, 0.05), position=(0, 0, 0.5)))
        assert obstacle._getBounds() == pytest.approx([-0.1, 0.1, -0.05, 0.05, 0.475, 0.525])
        obstacle.setPose(pose=Pose([1, 2, 3], [0, 0, np.pi / 2]))
        # the offset turns with the link: (0, 0, 0.5) stays above it; x and y sizes swap
        assert obstacle._getBounds() == pytest.approx([0.95, 1.05, 1.9, 2.1, 3.475, 3.525])

    def test_pose_composes_on_the_left(self):
        obstacle = configured(obstacle_config("box", size=(0, 0, 0), position=(1, 0, 0)))
        link = Pose([0, 0, 0], [0, 0, np.pi / 2])
        obstacle.setPose(pose=link)
        assert obstacle._getBounds() == pytest.approx([0, 0, 1, 1, 0, 0], abs=1e-12)  # not offset @ link: (1, 0, 0)

    def test_offset_is_read_on_every_set_pose(self):
        obstacle = configured(obstacle_config("box", size=(0, 0, 0)))
        obstacle.setPose(Pose([1, 0, 0]))
        obstacle._offset = Pose([0, 0, 5])
        assert obstacle._getBounds() == pytest.approx([1, 1, 0, 0, 0, 0])
        obstacle.setPose(Pose([1, 0, 0]))
        assert obstacle._getBounds() == pytest.approx([1, 1, 0, 0, 5, 5])


class TestConfiguration:
    def test_new_obstacle(self):
        obstacle = VisualObstacle()
        assert obstacle._getConfig() == shape_pb2.Obstacle()
        assert obstacle._offset.toVector().tolist() == [0] * 6
        assert obstacle._getActor().GetPickable() == 0

    def test_keeps_the_very_message(self):
        config = obstacle_config("sphere", radius=0.2, position=(0, 1, 0))
        obstacle = configured(config)
        assert obstacle._getConfig() is config
        assert obstacle._offset.position().tolist() == [0, 1, 0]
        config.primitive.sphere.radius = 3  # later changes of the message are not drawn
        assert obstacle._source.GetRadius() == 0.2

    def test_message_of_another_kind_changes_nothing(self):
        obstacle = configured(obstacle_config("box", size=(1, 1, 1)))
        before = obstacle._getConfig()
        with pytest.raises(AttributeError):
            obstacle._setConfig(config=shape_pb2.Surface())
        assert obstacle._getConfig() is before
