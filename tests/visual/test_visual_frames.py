"""Coordinate frames, the trackball and the bounding box."""
import numpy as np
import pytest
from vtkmodules.vtkRenderingAnnotation import vtkAxesActor
from vtkmodules.vtkFiltersSources import vtkCubeSource, vtkSphereSource

from halvorn.constants import LARGE_FLOAT
from halvorn.pose import Pose
from halvorn.visual import VisualBoundingBox, VisualCoordinate, VisualTrackball

L = LARGE_FLOAT
INVERTED = [L, -L, L, -L, L, -L]


class TestCoordinate:
    @pytest.mark.parametrize("kwargs, length, shaft", [
        (dict(), 0.05, vtkAxesActor.CYLINDER_SHAFT),
        (dict(scale=0.2, thick=False), 0.2, vtkAxesActor.LINE_SHAFT),
    ])
    def test_look(self, kwargs, length, shaft):
        frame = VisualCoordinate(**kwargs)
        axes = frame._getActor()
        assert isinstance(axes, vtkAxesActor)
        assert axes.GetTotalLength() == pytest.approx((length,) * 3)
        assert axes.GetShaftType() == shaft
        assert axes.GetAxisLabels() == 0
        assert axes.GetPickable() == 0
        assert frame._getShapeSource() is None

    @pytest.mark.parametrize("shown", [True, False])
    def test_what_is_set_before_the_axes_are_needed_is_what_they_get(self, shown):
        frame = VisualCoordinate(scale=0.3)
        frame.setPose(Pose([1, 2, 3], [0, 0, np.pi / 2]))
        frame.show(shown)
        assert frame.visible() == shown
        axes = frame._getActor()
        assert axes is frame._getActor() and axes is frame._actor
        assert axes.GetVisibility() == shown and axes.GetTotalLength() == pytest.approx((0.3,) * 3)
        matrix = axes.GetUserMatrix()
        placed = np.array([[matrix.GetElement(r, c) for c in range(4)] for r in range(3)])
        np.testing.assert_allclose(placed, [[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3]], atol=1e-12)
        frame.show(not shown)  # from now on the axes themselves change
        assert axes.GetVisibility() == (not shown) and frame.visible() == (not shown)
        frame.setPose(Pose())
        assert axes.GetUserMatrix().GetElement(0, 3) == 0

    def test_frames_that_are_never_needed_cost_little(self, run_isolated):
        """A thousand hidden frames hold no axes; before, each held about 400 KB of VTK objects."""
        code = (
            "import resource\n"
            "from halvorn.visual import VisualCoordinate\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "frames = [VisualCoordinate() for _ in range(1000)]\n"
            "for frame in frames:\n"
            "    frame.show(False)\n"
            "print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)\n")
        result = run_isolated(code)
        assert result.returncode == 0, result.stderr
        assert int(result.stdout) < 40  # MB

    def test_bounds_are_inverted_wherever_it_stands(self):
        frame = VisualCoordinate()
        assert frame._getBounds() == INVERTED
        frame.setPose(Pose([3, 4, 5], [0, 1, 0]))
        frame.show(False)
        assert frame._getBounds() == INVERTED


def rotation_of(pose):
    return np.asarray(pose.rotation())


class TestTrackball:
    def test_defaults(self):
        ball = VisualTrackball()
        actor = ball._getActor()
        sphere = ball._getShapeSource()
        assert isinstance(sphere, vtkSphereSource)
        assert (sphere.GetRadius(), sphere.GetThetaResolution(), sphere.GetPhiResolution()) == (0.03, 35, 35)
        prop = actor.GetProperty()
        assert prop.GetInterpolationAsString() == "Physically based rendering"
        assert prop.GetColor() == pytest.approx((0.8, 0.1, 0.1))
        assert (prop.GetMetallic(), prop.GetRoughness(), prop.GetOpacity()) == pytest.approx((0.4, 0.5, 1.0))
        # the other fields are the material record's defaults
        assert (prop.GetCoatStrength(), prop.GetCoatRoughness(), prop.GetBaseIOR(), prop.GetCoatIOR()) == \
            pytest.approx((0.1, 0.1, 1.5, 2.0))
        assert actor.GetPickable() == 1
        assert VisualTrackball.DEFAULT_RGB == [0.8, 0.1, 0.1]

    def test_radius(self):
        assert VisualTrackball(radius=0.1)._getShapeSource().GetRadius() == 0.1

    def test_subclass_constants_give_its_look(self):
        class Green(VisualTrackball):
            DEFAULT_RGB = [0.0, 1.0, 0.0]
            DEFAULT_METALLIC = 0.9
            DEFAULT_ROUGHNESS = 0.05

            def __init__(self):
                super().__init__(radius=0.05)
                self.tag = "green"

        ball = Green()
        prop = ball._getActor().GetProperty()
        assert prop.GetColor() == (0, 1, 0)
        assert (prop.GetMetallic(), prop.GetRoughness()) == pytest.approx((0.9, 0.05))
        assert ball.tag == "green" and ball._getShapeSource().GetRadius() == 0.05

    @pytest.mark.parametrize("vector", [
        [0, 0, 0, 0, 0, 0],
        [0.1, -0.2, 0.3, 0.0, 0.0, 1.0],
        [1.0, 2.0, 3.0, 0.3, -0.2, 0.5],
        [-0.5, 0.0, 0.7, 2.0, 1.0, -1.5],
        [0.0, 0.0, 0.0, 0.0, 3.1, 0.0],
        [0.0, 0.0, 0.0, 1e-9, 0.0, 0.0],
    ])
    def test_pose_round_trip(self, vector):
        ball = VisualTrackball()
        pose = Pose.CreateFromVector(vector)
        ball.setPose(pose=pose)
        back = ball.getPose()
        assert isinstance(back, Pose)
        assert back.position() == pytest.approx(pose.position(), abs=1e-12)
        assert rotation_of(back) == pytest.approx(rotation_of(pose), abs=1e-9)
        assert ball._getActor().GetUserTransform() is None

    def test_second_pose_replaces_the_first(self):
        ball = VisualTrackball()
        ball.setPose(Pose([1, 1, 1], [0, 0, 1.0]))
        ball.setPose(Pose([0, 0, 1], [0.5, 0, 0]))
        back = ball.getPose()
        assert back.position() == pytest.approx([0, 0, 1])
        assert back.orientation() == pytest.approx([0.5, 0, 0], abs=1e-12)

    def test_reads_a_pose_an_interactor_gave_the_actor(self):
        ball = VisualTrackball()
        ball.getPose()  # a read before each move: every move shows in the next one
        ball._getActor().SetPosition(0.5, 0.0, 0.2)
        assert ball.getPose().position() == pytest.approx([0.5, 0, 0.2])
        ball._getActor().RotateZ(90)
        back = ball.getPose()
        assert back.position() == pytest.approx([0.5, 0, 0.2])
        assert back.orientation() == pytest.approx([0, 0, np.pi / 2])
        ball._getActor().AddPosition(0.0, 0.1, 0.0)
        ball._getActor().RotateWXYZ(90, 1, 0, 0)
        assert ball.getPose().position() == pytest.approx([0.5, 0.1, 0.2])
        drawn = ball._getActor().GetMatrix()
        np.testing.assert_allclose(ball.getPose().rotation(),
                                   [[drawn.GetElement(i, j) for j in range(3)] for i in range(3)], atol=1e-12)


class TestBoundingBox:
    def test_look(self):
        box = VisualBoundingBox()
        prop = box._getActor().GetProperty()
        assert prop.GetRepresentationAsString() == "Wireframe"
        assert prop.GetColor() == (1, 0, 0)
        assert prop.GetLineWidth() == 2
        assert isinstance(box._cube, vtkCubeSource) and box._getShapeSource() is box._cube
        assert box._getActor().GetPickable() == 0

    def test_set_bounds(self):
        box = VisualBoundingBox()
        box.setBounds(bounds=(0, 1, 0, 2, 0, 3, 99))
        assert box._getBounds() == pytest.approx([0, 1, 0, 2, 0, 3])

    def test_short_bounds_leave_the_box(self):
        box = VisualBoundingBox()
        box.setBounds([0, 1, 0, 2, 0, 3])
        with pytest.raises(IndexError):
            box.setBounds([5, 6, 5, 6, 5])
        assert box._getBounds() == pytest.approx([0, 1, 0, 2, 0, 3])
