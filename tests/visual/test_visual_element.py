"""The base element: the VTK bridge, visibility, placing, appearance and the shape-source pipeline."""
import gc
import weakref

import numpy as np
import pytest
from draxen.api import material_pb2, shape_pb2
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkFiltersCore import vtkPolyDataNormals, vtkSmoothPolyDataFilter
from vtkmodules.vtkFiltersGeneral import vtkTransformPolyDataFilter
from vtkmodules.vtkFiltersSources import vtkCubeSource, vtkSphereSource
from vtkmodules.vtkImagingSources import vtkImageEllipsoidSource
from vtkmodules.vtkRenderingCore import vtkActor, vtkRenderer

from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.visual import (VisualBoundingBox, VisualCoordinate, VisualElement, VisualGroup, VisualObstacle,
                            VisualPointcloud, VisualSurface, VisualTrackball, VisualTrajectory)


def drawn_at(element, point):
    """Where the element's user transform draws a point of its geometry."""
    return np.array(element._getActor().GetUserTransform().TransformPoint(point))


def mapper_stages(element):
    """The algorithms feeding the actor's mapper, nearest first."""
    stages, algorithm = [], element._getActor().GetMapper().GetInputAlgorithm()
    while algorithm is not None:
        stages.append(algorithm)
        algorithm = algorithm.GetInputAlgorithm() if algorithm.GetNumberOfInputPorts() else None
    return stages


class TestBridge:
    def test_actor_is_the_same_vtk_object_each_time(self):
        actor = vtkActor()
        element = VisualElement(actor)
        assert element._getActor() is actor
        assert element._actor is actor
        assert isinstance(VisualObstacle()._getActor(), vtkActor)

    def test_actor_outlives_its_element(self):
        element = VisualObstacle()
        element._createBox(size=[1, 2, 3])
        actor = element._getActor()
        del element
        assert actor.GetBounds() == pytest.approx([-0.5, 0.5, -1, 1, -1.5, 1.5])

    @pytest.mark.parametrize("actor", ["actor", None, vtkRenderer(), vtkPoints()])
    def test_constructor_refuses_what_is_not_a_prop(self, actor):
        with pytest.raises(TypeError):
            VisualElement(actor)

    @pytest.mark.parametrize("source", [None, "cube", vtkPoints(), vtkImageEllipsoidSource()])
    def test_shape_source_must_produce_poly_data(self, source):
        element = VisualElement(vtkActor())
        with pytest.raises(TypeError):
            element._setShapeSource(source=source)
        assert element._getShapeSource() is None and element._getActor().GetMapper() is None

    def test_frame_has_no_surface_property(self):
        with pytest.raises(TypeError, match="vtkAxesActor"):
            VisualCoordinate()._setBasicProperties(color_rgb=[1, 0, 0], opacity=1)


class TestPythonObjects:
    class Mine(VisualSurface):
        pass

    @pytest.mark.parametrize("make", [lambda: VisualElement(vtkActor()), VisualCoordinate, VisualTrackball,
                                      VisualSurface, VisualObstacle, VisualTrajectory, VisualPointcloud,
                                      lambda: VisualGroup(elements=[]), Mine])
    def test_cycles_through_an_element_are_collected(self, make):
        element = make()
        element.me = element
        alive = weakref.ref(element)
        del element
        gc.collect()
        assert alive() is None

    def test_configuration_lives_in_the_instance(self):
        surface = VisualSurface()
        assert set(vars(surface)) == {"_config"}
        offset = Pose([1, 0, 0])
        surface._offset = offset
        assert surface._offset is offset


class TestUnbuiltObjects:
    """Objects whose __init__ never ran (made by __new__) have no C++ part: using it raises."""

    class Mine(VisualObstacle):
        pass

    CALLS = [
        (VisualElement, "show", {"show": True}),
        (VisualElement, "visible", {}),
        (VisualElement, "setPose", {"pose": Pose()}),
        (VisualElement, "_getActor", {}),
        (VisualElement, "_getBounds", {}),
        (VisualElement, "_setPose", {"pose": Pose()}),
        (VisualElement, "_setBasicProperties", {"color_rgb": [1, 0, 0], "opacity": 1}),
        (VisualElement, "_setMaterial", {"material": material_pb2.Material()}),
        (VisualElement, "_setShapeSource", {"source": vtkCubeSource()}),
        (VisualElement, "_getShapeSource", {}),
        (VisualCoordinate, "_getBounds", {}),
        (VisualTrackball, "setPose", {"pose": Pose()}),
        (VisualTrackball, "getPose", {}),
        (VisualBoundingBox, "setBounds", {"bounds": [0, 1, 0, 1, 0, 1]}),
        (VisualSurface, "_getBounds", {}),
        (VisualSurface, "setPose", {"pose": Pose()}),
        (VisualSurface, "_createMesh", {"filename": "tetra.obj", "scale": 0}),
        (VisualObstacle, "setPose", {"pose": Pose()}),
        (VisualObstacle, "_setConfig", {"config": shape_pb2.Obstacle()}),
        (VisualObstacle, "_createBox", {"size": [1, 1, 1]}),
        (VisualObstacle, "_createSphere", {"radius": 1}),
        (VisualTrajectory, "setPositions", {"positions": [[0, 0, 0]]}),
        (VisualPointcloud, "setPoints", {"pointcloud": [[0, 0, 0]]}),
        (Mine, "setPose", {"pose": Pose()}),
    ]

    @pytest.mark.parametrize("cls, method, kwargs", CALLS, ids=[f"{c.__name__}.{m}" for c, m, _ in CALLS])
    def test_methods_raise_instead_of_crashing(self, cls, method, kwargs):
        element = cls.__new__(cls)
        with pytest.raises(RuntimeError, match="never initialised: its __init__ did not run"):
            getattr(element, method)(**kwargs)

    def test_properties_raise_too(self):
        for name in ["_actor", "_source", "_offset"]:
            with pytest.raises(RuntimeError, match="never initialised"):
                getattr(VisualSurface.__new__(VisualSurface), name)


class TestVisibilityAndPicking:
    @pytest.mark.parametrize("pickable, expected", [(None, 0), (False, 0), (True, 1), (1, 1)])
    def test_pickable_is_fixed_at_construction(self, pickable, expected):
        element = VisualElement(vtkActor()) if pickable is None else VisualElement(vtkActor(), pickable=pickable)
        assert element._getActor().GetPickable() == expected

    def test_show_and_hide(self):
        element = VisualElement(vtkActor())
        element.show(False)
        assert element.visible() == 0
        element.show()
        assert element.visible() == 1


class TestPlacing:
    def test_identity_pose(self):
        element = VisualElement(vtkActor())
        element.setPose(Pose())
        matrix = element._getActor().GetUserTransform().GetMatrix()
        assert [[matrix.GetElement(i, j) for j in range(4)] for i in range(4)] == np.eye(4).tolist()

    def test_point_is_drawn_at_rotation_then_translation(self):
        element = VisualElement(vtkActor())
        element.setPose(pose=Pose([1, 2, 3], [np.pi / 2, 0, 0]))
        assert drawn_at(element, (0, 1, 0)) == pytest.approx([1, 2, 4])

    @pytest.mark.parametrize("make", [VisualCoordinate, VisualObstacle, lambda: VisualElement(vtkActor())],
                             ids=["frame", "obstacle", "element"])
    def test_a_transform_or_matrix_a_script_holds_keeps_its_numbers(self, make):
        element = make()
        element.setPose(Pose([1, 0, 0]))
        actor = element._getActor()
        transform, matrix = actor.GetUserTransform(), actor.GetUserMatrix()
        element.setPose(Pose([9, 9, 9]))
        assert transform.GetPosition() == pytest.approx((1, 0, 0))
        assert [matrix.GetElement(i, 3) for i in range(3)] == pytest.approx([1, 0, 0])
        assert actor.GetUserTransform().GetPosition() == pytest.approx((9, 9, 9))

    def test_later_pose_replaces_earlier(self):
        element = VisualElement(vtkActor())
        element.setPose(Pose([5, 5, 5], [0, 0, 1]))
        element.setPose(Pose([1, 0, 0]))
        assert drawn_at(element, (0, 0, 0)) == pytest.approx([1, 0, 0])
        assert drawn_at(element, (0, 1, 0)) == pytest.approx([1, 1, 0])

    # how the second placing differs, and whether the prop is written again
    @pytest.mark.parametrize("make, change, written", [
        pytest.param(make, change, written, id=f"{kind}-{change}")
        for kind, make in [("element", lambda: VisualElement(vtkActor())), ("surface", VisualSurface),
                           ("obstacle", VisualObstacle)]
        for change, written in [("nothing", False), ("pose", True), ("offset written in place", True),
                                ("transform edited outside", True), ("transform replaced outside", True)]
        if kind != "element" or change != "offset written in place"  # a plain element has no offset
    ])
    def test_a_prop_is_written_again_only_when_its_placing_changed(self, make, change, written):
        element = make()
        actor = element._getActor()
        pose = Pose([1, 2, 3], [0.1, 0.2, 0.3])
        element.setPose(pose)
        before, stamp = actor.GetUserTransform(), actor.GetUserTransform().GetMTime()
        if change == "pose":
            pose = Pose([1, 2, 3.5], [0.1, 0.2, 0.3])
        elif change == "offset written in place":
            element._offset.position()[2] = 0.25
        elif change == "transform edited outside":
            before.Translate(5, 0, 0)
        elif change == "transform replaced outside":
            from vtkmodules.vtkCommonTransforms import vtkTransform
            actor.SetUserTransform(vtkTransform())
        expected = pose @ element._offset if hasattr(element, "_offset") else pose
        element.setPose(pose)
        after = actor.GetUserTransform()
        assert (after.GetMTime() != stamp or after is not before) == written
        point = expected.rotation() @ [0, 1, 0] + expected.position()
        np.testing.assert_allclose(drawn_at(element, (0, 1, 0)), point, atol=1e-12)

    def test_bounds_follow_the_pose(self):
        element = VisualElement(vtkActor())
        element._setShapeSource(source=vtkCubeSource())
        element.setPose(Pose([10, 0, 0]))
        assert element._getBounds() == pytest.approx([9.5, 10.5, -0.5, 0.5, -0.5, 0.5])

    def test_python_override_is_called_from_cpp(self):
        class Logged(VisualObstacle):
            def __init__(self):
                super().__init__()
                self.poses = []

            def setPose(self, pose):
                self.poses.append(pose)
                super().setPose(pose)

        element = Logged()
        element._setConfig(config=VisualObstacle()._getConfig())  # places itself at its offset through setPose
        assert len(element.poses) == 1
        assert element.poses[0].toVector().tolist() == [0] * 6
        assert element._getActor().GetUserTransform() is not None


class TestAppearance:
    @pytest.mark.parametrize("material, expected", [
        # an empty message: every field 0; VTK clamps both refraction indices to at least 1
        (material_pb2.Material(), dict(color=(0, 0, 0), metallic=0, roughness=0, coat_strength=0, coat_roughness=0,
                                       coat_color=(0, 0, 0), base_ior=1, coat_ior=1, opacity=1)),
        (Material()._getConfig(), dict(color=(0.8, 0.8, 0.8), metallic=0.2, roughness=0.4, coat_strength=0.1,
                                       coat_roughness=0.1, coat_color=(1, 1, 1), base_ior=1.5, coat_ior=2.0,
                                       opacity=1)),
        (Material(base_rgb=[0.1, 0.2, 0.3], metallic_coefficient=0.9, roughness_coefficient=0.05,
                  coat_strength=0.7, coat_roughness=0.3, coat_rgb=[0.5, 0.6, 0.7], base_ior=1.3, coat_ior=1.8,
                  transparency=0.25)._getConfig(),
         dict(color=(0.1, 0.2, 0.3), metallic=0.9, roughness=0.05, coat_strength=0.7, coat_roughness=0.3,
              coat_color=(0.5, 0.6, 0.7), base_ior=1.3, coat_ior=1.8, opacity=0.75)),
        # out of VTK's ranges: clamped by VTK, not by us
        (Material(metallic_coefficient=1.5, roughness_coefficient=-0.5, coat_strength=2, transparency=1.5)._getConfig(),
         dict(metallic=1, roughness=0, coat_strength=1, opacity=0)),
    ])
    def test_material_as_the_property_reads_it_back(self, material, expected):
        element = VisualElement(vtkActor())
        element._setMaterial(material=material)
        prop = element._getActor().GetProperty()
        assert prop.GetInterpolationAsString() == "Physically based rendering"
        read = dict(color=prop.GetColor(), metallic=prop.GetMetallic(), roughness=prop.GetRoughness(),
                    coat_strength=prop.GetCoatStrength(), coat_roughness=prop.GetCoatRoughness(),
                    coat_color=prop.GetCoatColor(), base_ior=prop.GetBaseIOR(), coat_ior=prop.GetCoatIOR(),
                    opacity=prop.GetOpacity())
        for key, value in expected.items():
            assert read[key] == pytest.approx(value), key

    def test_material_lacking_a_field_changes_nothing(self):
        class Partial:
            base_rgb = material_pb2.ColorRgb(red=1)
            metallic_coefficient = 0.5

        element = VisualElement(vtkActor())
        before = element._getActor().GetProperty().GetColor()
        with pytest.raises(AttributeError):
            element._setMaterial(material=Partial())
        assert element._getActor().GetProperty().GetColor() == before
        assert element._getActor().GetProperty().GetInterpolationAsString() == "Gouraud"

    def test_basic_properties(self):
        element = VisualElement(vtkActor())
        element._setBasicProperties(color_rgb=np.array([1, 0, 0, 0.5]), opacity=0.1)
        prop = element._getActor().GetProperty()
        assert prop.GetInterpolationAsString() == "Flat"
        assert prop.GetColor() == (1, 0, 0)
        assert prop.GetOpacity() == pytest.approx(0.1)

    def test_short_colour_changes_nothing(self):
        element = VisualElement(vtkActor())
        with pytest.raises(IndexError):
            element._setBasicProperties(color_rgb=[1, 0], opacity=0.1)
        assert element._getActor().GetProperty().GetOpacity() == 1


class TestShapeSource:
    def test_none_before_any_source(self):
        assert VisualElement(vtkActor())._getShapeSource() is None

    @pytest.mark.parametrize("kwargs, kinds", [
        (dict(), [vtkSphereSource]),
        (dict(scale=-1), [vtkSphereSource]),
        (dict(scale=1), [vtkTransformPolyDataFilter, vtkSphereSource]),
        (dict(smooth=True), [vtkPolyDataNormals, vtkSmoothPolyDataFilter, vtkSphereSource]),
        (dict(scale=2, smooth=True), [vtkPolyDataNormals, vtkSmoothPolyDataFilter, vtkTransformPolyDataFilter,
                                      vtkSphereSource]),
    ])
    def test_pipeline_stages(self, kwargs, kinds):
        element = VisualElement(vtkActor())
        source = vtkSphereSource()
        element._setShapeSource(source=source, **kwargs)
        stages = mapper_stages(element)
        assert [type(s) for s in stages] == kinds
        assert stages[-1] is source
        assert element._getShapeSource() is source and element._source is source

    def test_scale_shrinks_the_geometry(self):
        element = VisualElement(vtkActor())
        element._setShapeSource(source=vtkCubeSource(), scale=0.001)
        assert element._getBounds() == pytest.approx([-0.0005, 0.0005] * 3)

    def test_new_source_replaces_the_old(self):
        element = VisualElement(vtkActor())
        element._setShapeSource(source=vtkCubeSource())
        sphere = vtkSphereSource()
        element._setShapeSource(source=sphere)
        assert mapper_stages(element) == [sphere]


def test_element_bounds_through_a_python_override():
    class Fixed(VisualElement):
        def _getBounds(self):
            return [0, 5, -1, 1, 2, 3]

    assert VisualGroup(elements=[Fixed(vtkActor())]).getBounds() == [0, 5, -1, 1, 2, 3]
